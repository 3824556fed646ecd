-- Kelvane employee-administration database, SQLite.
-- Employee ids are the emp_id values of the reader database.

-- A row means the employee has reached the sixty-hour limit.
CREATE TABLE CRSixtyHours (
    EmployeeID          TEXT         NOT NULL,
    PRIMARY KEY (EmployeeID)
);

-- A row means the employee has worked seven days in a row.
CREATE TABLE CRSevenDays (
    EmployeeID          TEXT         NOT NULL,
    PRIMARY KEY (EmployeeID)
);

-- One row per issue of a temporary badge; status 'R' marks it returned.
-- status is NOT NULL: a NULL would hide an issued badge from the holder query.
CREATE TABLE tempbadgeissuing (
    employeeid          TEXT         NOT NULL,
    TemporaryBadgeNo    TEXT         NOT NULL,
    status              TEXT         NOT NULL DEFAULT 'I',
    DateIssued          TEXT         NOT NULL
);

CREATE INDEX ix_tempbadgeissuing_badge ON tempbadgeissuing (TemporaryBadgeNo, DateIssued);

-- Time-clock rows posted by the reader. Stamps carry milliseconds so that
-- two postings of the same station time stay distinct.
CREATE TABLE attendancedetail (
    attendanceid        INTEGER      PRIMARY KEY AUTOINCREMENT,
    aspsubscriberid     INTEGER      NULL,
    employeeid          TEXT         NULL,
    AttendanceDate      TEXT         NULL,
    AttendanceType      TEXT         NULL,
    AttendanceReader    TEXT         NULL,
    AttendanceReason    TEXT         NULL,
    AttendanceLocation  TEXT         NULL,
    cardnumber          TEXT         NULL,
    updateby            TEXT         NULL,
    lastmodify          TEXT         NULL,
    changed             TEXT         NULL,
    _updateby           TEXT         NULL,
    _updateon           TEXT         NULL
);

CREATE INDEX ix_attendancedetail_emp_date ON attendancedetail (employeeid, AttendanceDate);
