-- Kelvane reader database, SQLite.
-- Table names are case-insensitive here, so ESDResult and esdresult are one.
-- Date-times are text "yyyy-mm-dd HH:MM:SS.mmm" and dates "yyyy-mm-dd", so
-- they order and compare correctly as text.
-- Every result column is nullable: the classic reader writes only some of
-- them, and a column the reader fails to set keeps the default.

-- One row per card. status 'INACTIVE' hides a row from card look-ups; a NULL
-- status would hide it too (NULL <> 'INACTIVE' is not true), hence NOT NULL.
-- The row with card_no and emp_id 'DEFAULT' holds the site-wide limits.
CREATE TABLE employee (
    card_no     TEXT         NOT NULL,
    emp_id      TEXT         NOT NULL,
    emp_name    TEXT         NULL,
    shift       TEXT         NULL,
    department  TEXT         NULL,
    dept_desc   TEXT         NULL,
    sup_id      TEXT         NULL,
    sup_name    TEXT         NULL,
    email       TEXT         NULL,
    esdtesting  TEXT         NULL,
    WSLO        REAL         NULL,
    WSHI        REAL         NULL,
    SHLO        REAL         NULL,
    SHHI        REAL         NULL,
    jobtitle    TEXT         NULL,
    status      TEXT         NOT NULL DEFAULT 'ACTIVE',
    access      TEXT         NULL
);

CREATE INDEX ix_employee_card_no ON employee (card_no);

CREATE INDEX ix_employee_emp_id ON employee (emp_id);

-- Stand-in for employee on sites whose data source says so.
CREATE TABLE employeeqan (
    card_no     TEXT         NOT NULL,
    emp_id      TEXT         NOT NULL,
    emp_name    TEXT         NULL,
    shift       TEXT         NULL,
    department  TEXT         NULL,
    dept_desc   TEXT         NULL,
    sup_id      TEXT         NULL,
    sup_name    TEXT         NULL,
    email       TEXT         NULL,
    esdtesting  TEXT         NULL,
    WSLO        REAL         NULL,
    WSHI        REAL         NULL,
    SHLO        REAL         NULL,
    SHHI        REAL         NULL,
    jobtitle    TEXT         NULL,
    status      TEXT         NOT NULL DEFAULT 'ACTIVE',
    access      TEXT         NULL
);

CREATE INDEX ix_employeeqan_card_no ON employeeqan (card_no);

CREATE INDEX ix_employeeqan_emp_id ON employeeqan (emp_id);

-- A NULL limit means the department sets none (read as 0).
CREATE TABLE department (
    dept_id     TEXT         NOT NULL,
    ESDTesting  TEXT         NULL,
    WSLo        REAL         NULL,
    WSHi        REAL         NULL,
    SHLo        REAL         NULL,
    SHHi        REAL         NULL,
    dept_desc   TEXT         NULL,
    dept_sup    TEXT         NULL,
    sup_id      TEXT         NULL,
    sup_name    TEXT         NULL,
    sup_email   TEXT         NULL,
    access      TEXT         NULL,
    PRIMARY KEY (dept_id)
);

-- Entry tests. id is yymmddHHMMSS plus a three- or four-digit random part.
CREATE TABLE ESDResult (
    timedate    TEXT         NULL,
    id          INTEGER      NULL,
    cardno      TEXT         NULL,
    emp_id      TEXT         NULL,
    emp_name    TEXT         NULL,
    dept_id     TEXT         NULL,
    sup_id      TEXT         NULL,
    sup_name    TEXT         NULL,
    WS          TEXT         NULL,
    LF          TEXT         NULL,
    RF          TEXT         NULL,
    WSVal       REAL         NULL,
    LFVal       REAL         NULL,
    RFVal       REAL         NULL,
    WSLo        REAL         NULL,
    WSHi        REAL         NULL,
    SHLo        REAL         NULL,
    SHHi        REAL         NULL,
    stnNo       TEXT         NULL,
    test_date   TEXT         NULL,
    result      TEXT         NULL,
    shift       TEXT         NULL,
    jobtitle    TEXT         NULL,
    dept_desc   TEXT         NULL
);

-- The re-test rule looks up an employee's recent passes.
CREATE INDEX ix_esdresult_emp_time ON ESDResult (emp_id, timedate);

CREATE INDEX ix_esdresult_timedate ON ESDResult (timedate);

-- The web reports select by day, by employee and by station.
CREATE INDEX ix_esdresult_stn_time ON ESDResult (stnNo, timedate);

CREATE INDEX ix_esdresult_id ON ESDResult (id);

-- Passages through exit stations.
CREATE TABLE exitresult (
    id          INTEGER      NULL,
    timedate    TEXT         NULL,
    cardno      TEXT         NULL,
    emp_id      TEXT         NULL,
    emp_name    TEXT         NULL,
    dept_id     TEXT         NULL,
    sup_id      TEXT         NULL,
    sup_name    TEXT         NULL,
    stnNo       TEXT         NULL,
    test_date   TEXT         NULL,
    shift       TEXT         NULL,
    jobtitle    TEXT         NULL,
    dept_desc   TEXT         NULL
);

CREATE INDEX ix_exitresult_emp_time ON exitresult (emp_id, timedate);

CREATE INDEX ix_exitresult_timedate ON exitresult (timedate);

-- function 'EXIT' (any case) marks an exit station; no row means entry.
CREATE TABLE turnstilelist (
    stnno       TEXT         NOT NULL,
    "function"  TEXT         NULL,
    PRIMARY KEY (stnno)
);
