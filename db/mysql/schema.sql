-- Kelvane reader database, MySQL / MariaDB.
-- The readers name the result table both ESDResult and esdresult: run the
-- server with lower_case_table_names=1 (as on Windows hosts) so both reach it.
-- Every result column is nullable: the classic reader writes only some of
-- them, and a column the reader fails to set keeps the default.

-- One row per card. status 'INACTIVE' hides a row from card look-ups; a NULL
-- status would hide it too (NULL <> 'INACTIVE' is not true), hence NOT NULL.
-- The row with card_no and emp_id 'DEFAULT' holds the site-wide limits.
CREATE TABLE employee (
    card_no     VARCHAR(32)  NOT NULL,
    emp_id      VARCHAR(30)  NOT NULL,
    emp_name    VARCHAR(50)  NULL,
    shift       VARCHAR(20)  NULL,
    department  VARCHAR(50)  NULL,
    dept_desc   VARCHAR(100) NULL,
    sup_id      VARCHAR(30)  NULL,
    sup_name    VARCHAR(50)  NULL,
    email       VARCHAR(100) NULL,
    esdtesting  VARCHAR(10)  NULL,
    WSLO        DOUBLE       NULL,
    WSHI        DOUBLE       NULL,
    SHLO        DOUBLE       NULL,
    SHHI        DOUBLE       NULL,
    jobtitle    VARCHAR(50)  NULL,
    status      VARCHAR(20)  NOT NULL DEFAULT 'ACTIVE',
    access      VARCHAR(255) NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE INDEX ix_employee_card_no ON employee (card_no);

CREATE INDEX ix_employee_emp_id ON employee (emp_id);

-- Stand-in for employee on sites whose data source says so.
CREATE TABLE employeeqan (
    card_no     VARCHAR(32)  NOT NULL,
    emp_id      VARCHAR(30)  NOT NULL,
    emp_name    VARCHAR(50)  NULL,
    shift       VARCHAR(20)  NULL,
    department  VARCHAR(50)  NULL,
    dept_desc   VARCHAR(100) NULL,
    sup_id      VARCHAR(30)  NULL,
    sup_name    VARCHAR(50)  NULL,
    email       VARCHAR(100) NULL,
    esdtesting  VARCHAR(10)  NULL,
    WSLO        DOUBLE       NULL,
    WSHI        DOUBLE       NULL,
    SHLO        DOUBLE       NULL,
    SHHI        DOUBLE       NULL,
    jobtitle    VARCHAR(50)  NULL,
    status      VARCHAR(20)  NOT NULL DEFAULT 'ACTIVE',
    access      VARCHAR(255) NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE INDEX ix_employeeqan_card_no ON employeeqan (card_no);

CREATE INDEX ix_employeeqan_emp_id ON employeeqan (emp_id);

-- A NULL limit means the department sets none (read as 0).
CREATE TABLE department (
    dept_id     VARCHAR(50)  NOT NULL,
    ESDTesting  VARCHAR(10)  NULL,
    WSLo        DOUBLE       NULL,
    WSHi        DOUBLE       NULL,
    SHLo        DOUBLE       NULL,
    SHHi        DOUBLE       NULL,
    dept_desc   VARCHAR(100) NULL,
    dept_sup    VARCHAR(30)  NULL,
    sup_id      VARCHAR(30)  NULL,
    sup_name    VARCHAR(50)  NULL,
    sup_email   VARCHAR(100) NULL,
    access      VARCHAR(255) NULL,
    PRIMARY KEY (dept_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Entry tests. id is yymmddHHMMSS plus a three- or four-digit random part.
CREATE TABLE ESDResult (
    timedate    DATETIME(3)  NULL,
    id          BIGINT       NULL,
    cardno      VARCHAR(50)  NULL,
    emp_id      VARCHAR(30)  NULL,
    emp_name    VARCHAR(50)  NULL,
    dept_id     VARCHAR(50)  NULL,
    sup_id      VARCHAR(30)  NULL,
    sup_name    VARCHAR(50)  NULL,
    WS          VARCHAR(20)  NULL,
    LF          VARCHAR(20)  NULL,
    RF          VARCHAR(20)  NULL,
    WSVal       DOUBLE       NULL,
    LFVal       DOUBLE       NULL,
    RFVal       DOUBLE       NULL,
    WSLo        DOUBLE       NULL,
    WSHi        DOUBLE       NULL,
    SHLo        DOUBLE       NULL,
    SHHi        DOUBLE       NULL,
    stnNo       VARCHAR(50)  NULL,
    test_date   DATE         NULL,
    result      VARCHAR(10)  NULL,
    shift       VARCHAR(20)  NULL,
    jobtitle    VARCHAR(50)  NULL,
    dept_desc   VARCHAR(100) NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- The re-test rule looks up an employee's recent passes.
CREATE INDEX ix_esdresult_emp_time ON ESDResult (emp_id, timedate);

CREATE INDEX ix_esdresult_timedate ON ESDResult (timedate);

-- The web reports select by day, by employee and by station.
CREATE INDEX ix_esdresult_stn_time ON ESDResult (stnNo, timedate);

CREATE INDEX ix_esdresult_id ON ESDResult (id);

-- Passages through exit stations.
CREATE TABLE exitresult (
    id          BIGINT       NULL,
    timedate    DATETIME(3)  NULL,
    cardno      VARCHAR(50)  NULL,
    emp_id      VARCHAR(30)  NULL,
    emp_name    VARCHAR(50)  NULL,
    dept_id     VARCHAR(50)  NULL,
    sup_id      VARCHAR(30)  NULL,
    sup_name    VARCHAR(50)  NULL,
    stnNo       VARCHAR(50)  NULL,
    test_date   DATE         NULL,
    shift       VARCHAR(20)  NULL,
    jobtitle    VARCHAR(50)  NULL,
    dept_desc   VARCHAR(100) NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE INDEX ix_exitresult_emp_time ON exitresult (emp_id, timedate);

CREATE INDEX ix_exitresult_timedate ON exitresult (timedate);

-- function 'EXIT' (any case) marks an exit station; no row means entry.
CREATE TABLE turnstilelist (
    stnno       VARCHAR(20)  NOT NULL,
    `function`  VARCHAR(20)  NULL,
    PRIMARY KEY (stnno)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
