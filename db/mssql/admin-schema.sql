-- Kelvane employee-administration database, SQL Server.
-- Employee ids are the emp_id values of the reader database.

-- A row means the employee has reached the sixty-hour limit.
CREATE TABLE CRSixtyHours (
    EmployeeID          VARCHAR(30)  NOT NULL,
    PRIMARY KEY (EmployeeID)
);

-- A row means the employee has worked seven days in a row.
CREATE TABLE CRSevenDays (
    EmployeeID          VARCHAR(30)  NOT NULL,
    PRIMARY KEY (EmployeeID)
);

-- One row per issue of a temporary badge; status 'R' marks it returned.
-- status is NOT NULL: a NULL would hide an issued badge from the holder query.
CREATE TABLE tempbadgeissuing (
    employeeid          VARCHAR(30)  NOT NULL,
    TemporaryBadgeNo    VARCHAR(32)  NOT NULL,
    status              VARCHAR(10)  NOT NULL DEFAULT 'I',
    DateIssued          DATETIME2(3) NOT NULL
);

CREATE INDEX ix_tempbadgeissuing_badge ON tempbadgeissuing (TemporaryBadgeNo, DateIssued);

-- Time-clock rows posted by the reader. Stamps carry milliseconds so that
-- two postings of the same station time stay distinct.
CREATE TABLE attendancedetail (
    attendanceid        BIGINT       IDENTITY(1,1) NOT NULL,
    aspsubscriberid     INT          NULL,
    employeeid          VARCHAR(30)  NULL,
    AttendanceDate      DATETIME2(3) NULL,
    AttendanceType      VARCHAR(10)  NULL,
    AttendanceReader    VARCHAR(10)  NULL,
    AttendanceReason    VARCHAR(50)  NULL,
    AttendanceLocation  VARCHAR(20)  NULL,
    cardnumber          VARCHAR(50)  NULL,
    updateby            VARCHAR(20)  NULL,
    lastmodify          DATETIME2(3) NULL,
    changed             VARCHAR(10)  NULL,
    _updateby           VARCHAR(20)  NULL,
    _updateon           DATETIME2(3) NULL,
    PRIMARY KEY (attendanceid)
);

CREATE INDEX ix_attendancedetail_emp_date ON attendancedetail (employeeid, AttendanceDate);
