-- Kelvane employee-administration demo data (same content for every dialect).
-- Employee ids match the reader demo data.
--   E100009  sixty-hour limit reached
--   E100010  seven-days limit reached
--   E100011  both limits reached (the sixty-hours reply wins)
--   badge 800001  issued to E100003, later to E100002, neither returned:
--                 the holder is E100002 (latest DateIssued)
--   badge 800002  only issue returned (status R): no holder

INSERT INTO CRSixtyHours (EmployeeID) VALUES ('E100009');
INSERT INTO CRSixtyHours (EmployeeID) VALUES ('E100011');

INSERT INTO CRSevenDays (EmployeeID) VALUES ('E100010');
INSERT INTO CRSevenDays (EmployeeID) VALUES ('E100011');

INSERT INTO tempbadgeissuing (employeeid, TemporaryBadgeNo, status, DateIssued) VALUES ('E100003', '800001', 'I', '2024-01-02 08:00:00.000');
INSERT INTO tempbadgeissuing (employeeid, TemporaryBadgeNo, status, DateIssued) VALUES ('E100002', '800001', 'I', '2024-01-03 08:00:00.000');
INSERT INTO tempbadgeissuing (employeeid, TemporaryBadgeNo, status, DateIssued) VALUES ('E100001', '800002', 'R', '2024-01-02 09:00:00.000');

INSERT INTO attendancedetail (aspsubscriberid, employeeid, AttendanceDate, AttendanceType, AttendanceReader, AttendanceReason, AttendanceLocation, cardnumber, updateby, lastmodify, changed, _updateby, _updateon) VALUES (0, 'E173644', '2024-01-03 07:58:12.003', 'IN', 'ESD', '-', 'ESD01', '173644', 'TTE', '2024-01-03 07:58:12.003', 'No', 'zVo', '2024-01-03 07:58:12.003');
