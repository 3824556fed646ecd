# shellcheck shell=bash
# A year of a busy site on a MariaDB server of its own, for the kelvane-web
# benchmarks (bench/web, bench/web-attacks). Sourced, not run; wants $top
# (the source tree) and $dbtool (kelvane-db).

# site_server DIR: starts the server of DIR (scripts/mariadb-test) with an
# empty site database made by kelvane-db, its data sources exported.
site_server() {
    site_dir=$1
    "$top/scripts/mariadb-test" start "$site_dir" >/dev/null
    # shellcheck disable=SC1091
    source "$site_dir/env"
    "$dbtool" init ESDs --user kelvane --password kelvane --replace >/dev/null
}

# root [MARIADB-ARGUMENTS...]: the site database as the server's root.
root() { mariadb --no-defaults --protocol=socket --socket="$site_dir/mysqld.sock" --user=root --batch --skip-column-names esd "$@"; }

# site_fill ROWS STATIONS EMPLOYEES DAYS: the rows of DAYS days, the last of
# them today. Per day the same share of tests, spread from 06:00 over
# sixteen hours, each employee and station in turn; one test in 37 fails and
# is followed by a passing one a minute later.
site_fill() {
    local rows=$1 stations=$2 employees=$3 days=$4
    local per_day=$((rows / days))
    root <<SQL >/dev/null
INSERT INTO employee (card_no, emp_id, emp_name, department, status)
SELECT LPAD(seq, 6, '0'), CONCAT('E', seq), CONCAT('Employee ', seq), CONCAT('D', seq % 12),
       IF(seq % 50 = 0, 'INACTIVE', 'ACTIVE')
FROM seq_1_to_$employees;
INSERT INTO ESDResult (timedate, id, cardno, emp_id, emp_name, dept_id, WS, LF, RF, WSVal, LFVal, RFVal, stnNo, result)
SELECT CURDATE() - INTERVAL ($days - 1 - seq DIV $per_day) DAY + INTERVAL (21600 + (seq MOD $per_day) * 57600 DIV $per_day) SECOND,
       seq, LPAD(1 + seq % $employees, 6, '0'), CONCAT('E', 1 + seq % $employees), CONCAT('Employee ', 1 + seq % $employees),
       CONCAT('D', (1 + seq % $employees) % 12),
       IF(seq % 37 = 0, 'F', 'P'), 'P', IF(seq % 5 = 0, 'B', 'P'), 1.5, 2.5, 3.5,
       CONCAT('ESD', LPAD(1 + seq % $stations, 3, '0'), IF(seq % 3 = 0, '/1', '')),
       IF(seq % 37 = 0, 'Fail', IF(seq % 11 = 0, NULL, 'Pass'))
FROM seq_0_to_$((per_day * days - 1));
ANALYZE TABLE ESDResult, employee;
SQL
}

# site_reader DIR STATIONS: one reader with every station, heard just now.
site_reader() {
    mkdir -p "$1"
    python3 - "$1/stnset.dat" "$2" <<'PY'
import datetime, struct, sys
days = (datetime.datetime.now() - datetime.datetime(1899, 12, 30)).total_seconds() / 86400
with open(sys.argv[1], 'wb') as f:
    for i in range(1, int(sys.argv[2]) + 1):
        f.write(('ESD%03d' % i).ljust(10).encode() + ('Gate %d' % i).ljust(25).encode() + struct.pack('<dh', days, -1))
PY
}
