-- Kelvane reader demo data (same content for every dialect).
--
-- DEFAULT row: limits WS 0.75..10, feet 0.75..35, code SW. Its status is
-- INACTIVE so that a station sending the card "DEFAULT" is not admitted;
-- the default-limit load ignores status.
--
-- Departments:
--   PROD  code W,  limits WS 1..20, feet 1..50, dept_sup SUP10, sup_id SUP11, access ALL ALLOWED
--   QA    code S,  feet limits only 0.9..30 (WS limits NULL), dept_sup SUP20, access ESD02,ESD03
--   WH    code SW, no limits (all NULL), dept_sup SUP30, access ALL ALLOWED
--
-- Cards (emp_id is "E" and the card without leading zeros):
--   card      case                                         dept     code  WS lo..hi  feet lo..hi
--   173644    station sample record, passes 5.00/8.00/4.10  WH       SW    0.75..10   0.75..35 (defaults)
--   100001    own limits and own code beat the department    PROD     SW    0.5..5     0.5..20
--             (20-character name, own dept_desc and sup_id)
--   100002    department limits only, code W from dept;      PROD     W     1..20      1..50
--             empty shift; no sup_id, so dept sup_id SUP11
--   100003    code S from dept; feet limits from dept, WS    QA       S     0.75..10   0.9..30
--             from DEFAULT; 3-character name
--   100004    NULL department (and NULL shift, sup, email):  NDef     SW    0.75..10   0.75..35
--             dept_desc NDefined, sup_id zVo; code from DEFAULT
--   100005    department NOSUCH-DEPARTMENT-CODE (22 chars)    (no row) SW    0.75..10   0.75..35
--             names no row: dept_desc NDef, dept_id cut to 20
--   100006    status INACTIVE: not found by the reader        WH       -     -          -
--   100007    own access ALL DENIED (department allows all)   WH       SW    0.75..10   0.75..35
--   100008    own access ESD01 beats department ESD02,ESD03   QA       S     0.75..10   0.9..30
--   100009    listed in CRSixtyHours (admin demo)             WH       SW    0.75..10   0.75..35
--   100010    listed in CRSevenDays (admin demo)              WH       SW    0.75..10   0.75..35
--   100011    listed in both working-time tables              WH       SW    0.75..10   0.75..35
--   100012    name starts with lower-case y (yann Leclerc)    WH       SW    0.75..10   0.75..35
--   0012345   stored with leading zeros (7 characters)        WH       SW    0.75..10   0.75..35
--   00054321  stored zero-padded to 8 characters              WH       SW    0.75..10   0.75..35
--   800001    TEMPORARY badge, emp_id 800001; issued to       WH       SW    0.75..10   0.75..35
--             E100003, later to E100002 (holder: card 100002)
--   800002    TEMPORARY badge, emp_id 800002; only issue      WH       SW    0.75..10   0.75..35
--             returned: no holder
--   900001    only in employeeqan                             WH       SW    0.75..10   0.75..40 (qan DEFAULT)
--
-- employeeqan has its own DEFAULT row (WS 0.75..12, feet 0.75..40, code SW)
-- so tests can tell which table was read.
-- Access: with no own rule the department's applies; 100004 (NULL department)
-- and 100005 (no department row) have no rule and are refused when the entry
-- check is on.
--
-- Stations: ESD01 entry (function ENTRY), ESD02 entry (no row),
-- EXIT01 exit (EXIT), EXIT02 exit (Exit, mixed case).

INSERT INTO department (dept_id, ESDTesting, WSLo, WSHi, SHLo, SHHi, dept_desc, dept_sup, sup_id, sup_name, sup_email, access) VALUES ('PROD', 'W', 1, 20, 1, 50, 'Production', 'SUP10', 'SUP11', 'Paula Grant', 'paula.grant@example.com', 'ALL ALLOWED');
INSERT INTO department (dept_id, ESDTesting, WSLo, WSHi, SHLo, SHHi, dept_desc, dept_sup, sup_id, sup_name, sup_email, access) VALUES ('QA', 'S', NULL, NULL, 0.9, 30, 'Quality Assurance', 'SUP20', NULL, 'Omar Haddad', 'omar.haddad@example.com', 'ESD02,ESD03');
INSERT INTO department (dept_id, ESDTesting, WSLo, WSHi, SHLo, SHHi, dept_desc, dept_sup, sup_id, sup_name, sup_email, access) VALUES ('WH', 'SW', NULL, NULL, NULL, NULL, 'Warehouse', 'SUP30', NULL, 'Lena Ortiz', 'lena.ortiz@example.com', 'ALL ALLOWED');

INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('DEFAULT', 'DEFAULT', 'DEFAULT LIMITS', NULL, NULL, NULL, NULL, NULL, NULL, 'SW', 0.75, 10, 0.75, 35, NULL, 'INACTIVE', NULL);
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('173644', 'E173644', 'Anna Keller', 'A', 'WH', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Operator', 'ACTIVE', NULL);
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('100001', 'E100001', 'Maximilian Oberhofer', 'B', 'PROD', 'Production Line 2', 'SUP99', 'Victor Lang', 'victor.lang@example.com', 'SW', 0.5, 5, 0.5, 20, 'Technician', 'ACTIVE', NULL);
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('100002', 'E100002', 'Li Wei', '', 'PROD', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Assembler', 'ACTIVE', NULL);
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('100003', 'E100003', 'Bob', 'A', 'QA', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Auditor', 'ACTIVE', NULL);
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('100004', 'E100004', 'Nora Quinn', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'ACTIVE', NULL);
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('100005', 'E100005', 'Omar Sayed', 'C', 'NOSUCH-DEPARTMENT-CODE', 'Old Department', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Driver', 'ACTIVE', NULL);
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('100006', 'E100006', 'Ivan Petrov', 'A', 'WH', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Operator', 'INACTIVE', NULL);
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('100007', 'E100007', 'Carla Mendes', 'B', 'WH', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Operator', 'ACTIVE', 'ALL DENIED');
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('100008', 'E100008', 'Tomas Novak', 'B', 'QA', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Auditor', 'ACTIVE', 'ESD01');
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('100009', 'E100009', 'Sven Larsen', 'A', 'WH', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Operator', 'ACTIVE', NULL);
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('100010', 'E100010', 'Mira Jovanovic', 'A', 'WH', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Operator', 'ACTIVE', NULL);
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('100011', 'E100011', 'Paul Brenner', 'C', 'WH', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Operator', 'ACTIVE', NULL);
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('100012', 'E100012', 'yann Leclerc', 'A', 'WH', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Operator', 'ACTIVE', NULL);
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('0012345', 'E12345', 'Hana Sato', 'A', 'WH', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Operator', 'ACTIVE', NULL);
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('00054321', 'E54321', 'Rui Costa', 'B', 'WH', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Operator', 'ACTIVE', NULL);
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('800001', '800001', 'TEMPORARY BADGE 800001', NULL, 'WH', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Visitor', 'ACTIVE', NULL);
INSERT INTO employee (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('800002', '800002', 'TEMPORARY BADGE 800002', NULL, 'WH', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Visitor', 'ACTIVE', NULL);

INSERT INTO employeeqan (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('DEFAULT', 'DEFAULT', 'DEFAULT LIMITS', NULL, NULL, NULL, NULL, NULL, NULL, 'SW', 0.75, 12, 0.75, 40, NULL, 'INACTIVE', NULL);
INSERT INTO employeeqan (card_no, emp_id, emp_name, shift, department, dept_desc, sup_id, sup_name, email, esdtesting, WSLO, WSHI, SHLO, SHHI, jobtitle, status, access) VALUES ('900001', 'E900001', 'Qan Only', 'A', 'WH', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Operator', 'ACTIVE', NULL);

-- Columns in table order: stnno, function.
INSERT INTO turnstilelist VALUES ('ESD01', 'ENTRY');
INSERT INTO turnstilelist VALUES ('EXIT01', 'EXIT');
INSERT INTO turnstilelist VALUES ('EXIT02', 'Exit');
