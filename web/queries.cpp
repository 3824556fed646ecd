#include "web/queries.h"

#include "web/board.h"
#include "web/rules.h"

namespace kelvane::web {
namespace {

QDateTime dayStart(const QDate& d) { return QDateTime(d, QTime(0, 0)); }

// Rows of a range of days: bound as the start of the first day and of the day
// after the last, so that the index on timedate serves it.
const QString kInRange = QStringLiteral("timedate >= ? AND timedate < ?");
QVariantList rangeValues(const DayRange& r) { return {dayStart(r.from), dayStart(r.to.addDays(1))}; }

std::optional<double> number(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

QString text(const DbCursor& c, int i) { return c.Value(i).value.toString().trimmed(); }
int whole(const DbCursor& c, int i) { return c.Value(i).value.toInt(); }

}  // namespace

DbOutcome<TestPage> QueryTests(DbConnection& db, const TestFilter& f) {
    const RowRules rules(db.ConnectionString());
    QString where = kInRange;
    QVariantList values = rangeValues(f.range);
    if (!f.station.isEmpty()) {
        where += QStringLiteral(" AND %1 = ?").arg(rules.StationKey());
        values << StationKeyOf(f.station);
    }
    if (!f.emp.isEmpty()) {
        where += QStringLiteral(" AND (emp_id = ? OR cardno = ?)");
        values << f.emp << f.emp;
    }
    if (!f.empId.isEmpty()) {
        where += QStringLiteral(" AND emp_id = ?");
        values << f.empId;
    }
    if (f.passed) {
        where += QStringLiteral(" AND %1 = ?").arg(rules.Passed());
        values << (*f.passed ? 1 : 0);
    }
    DbOutcome<TestPage> out;
    DbCursor c;
    if ((out.error = db.Query(QStringLiteral("SELECT COUNT(*) FROM ESDResult WHERE ") + where, values, c))) return out;
    if (c.Next(&out.error)) out.value.total = c.Value(0).value.toLongLong();
    if (out.error) return out;
    c.Close();
    const QString sql =
        QStringLiteral("SELECT timedate, cardno, emp_id, emp_name, dept_id, %1 AS station, WS, LF, RF, "
                       "WSVal, LFVal, RFVal, %2 AS p FROM ESDResult WHERE %3 "
                       "ORDER BY timedate DESC, id DESC LIMIT ? OFFSET ?")
            .arg(rules.StationName(), rules.Passed(), where);
    if ((out.error = db.Query(sql, values + QVariantList{f.limit, f.offset}, c))) return out;
    while (c.Next(&out.error)) {
        TestRow r;
        r.time = TimeOf(c.Value(0).value);
        r.card = text(c, 1);
        r.empId = text(c, 2);
        r.name = text(c, 3);
        r.department = text(c, 4);
        r.station = text(c, 5);
        r.ws = text(c, 6);
        r.lf = text(c, 7);
        r.rf = text(c, 8);
        r.wsVal = number(c.Value(9).value);
        r.lfVal = number(c.Value(10).value);
        r.rfVal = number(c.Value(11).value);
        r.passed = whole(c, 12) == 1;
        out.value.tests << r;
    }
    return out;
}

DbOutcome<Report> BuildReport(DbConnection& db, const DayRange& range) {
    const RowRules rules(db.ConnectionString());
    DbOutcome<Report> out;
    Report& report = out.value;
    report.range = range;
    const QVariantList values = rangeValues(range);
    DbCursor c;
    auto run = [&](const QString& sql, const QVariantList& params, const auto& row) {
        if ((out.error = db.Query(sql, params, c))) return false;
        while (c.Next(&out.error)) row();
        c.Close();
        return !out.error;
    };

    // Per day, through one row per employee and day (the rows of no
    // employee make one group of their own, counted as tests only).
    const QString rows = QStringLiteral("SELECT %1 AS d, %2 AS e, %3 AS p, timedate FROM ESDResult WHERE %4")
                             .arg(rules.Day(), rules.Employee(), rules.Passed(), kInRange);
    const QString days =
        QStringLiteral("SELECT d, SUM(n), SUM(np), COUNT(e), SUM(CASE WHEN e IS NULL THEN 0 ELSE anyp END), "
                       "SUM(CASE WHEN e IS NULL THEN 0 ELSE firstp END) FROM "
                       "(SELECT d, e, COUNT(*) AS n, SUM(p) AS np, MAX(p) AS anyp, %1 AS firstp "
                       "FROM (%2) r GROUP BY d, e) g GROUP BY d ORDER BY d")
            .arg(rules.FirstPassed(), rows);
    if (!run(days, values, [&] {
            DayFigures d;
            d.date = QDate::fromString(text(c, 0), Qt::ISODate);
            d.tests = whole(c, 1);
            d.passed = whole(c, 2);
            d.failed = d.tests - d.passed;
            d.employeesTested = whole(c, 3);
            d.employeesPassed = whole(c, 4);
            d.firstTestPassed = whole(c, 5);
            report.days << d;
        }))
        return out;

    const QString stations = QStringLiteral("SELECT %1 AS k, MIN(%2), COUNT(*), SUM(%3) FROM ESDResult WHERE %4 "
                                            "GROUP BY k ORDER BY k")
                                 .arg(rules.StationKey(), rules.StationName(), rules.Passed(), kInRange);
    if (!run(stations, values, [&] {
            StationFigures s{text(c, 1), whole(c, 2), whole(c, 3), 0};
            s.failed = s.tests - s.passed;
            report.stations << s;
        }))
        return out;

    const QString departments =
        QStringLiteral("SELECT TRIM(COALESCE(dept_id, '')) AS k, COUNT(*), SUM(%1), COUNT(DISTINCT %2) "
                       "FROM ESDResult WHERE %3 GROUP BY k ORDER BY k")
            .arg(rules.Passed(), rules.Employee(), kInRange);
    if (!run(departments, values, [&] {
            DepartmentFigures d{text(c, 0), whole(c, 1), whole(c, 2), 0, whole(c, 3)};
            d.failed = d.tests - d.passed;
            report.departments << d;
        }))
        return out;

    // Active employees: not INACTIVE, and not the row of the site's limits.
    const QString untested =
        QStringLiteral("SELECT TRIM(e.emp_id) AS k, MAX(e.emp_name), MAX(e.department) FROM %1 e "
                       "WHERE UPPER(TRIM(e.status)) <> 'INACTIVE' AND UPPER(TRIM(e.emp_id)) <> 'DEFAULT' "
                       "AND UPPER(TRIM(e.card_no)) <> 'DEFAULT' AND TRIM(e.emp_id) <> '' "
                       "AND NOT EXISTS (SELECT 1 FROM ESDResult r WHERE r.emp_id = e.emp_id "
                       "AND r.timedate >= ? AND r.timedate < ? AND %2 = 1) GROUP BY k ORDER BY k")
            .arg(rules.employeeTable, rules.Passed(QStringLiteral("r")));
    if (!run(untested, {dayStart(range.to), dayStart(range.to.addDays(1))},
             [&] { report.untested << EmployeeLine{text(c, 0), text(c, 1), text(c, 2)}; }))
        return out;

    const QString repeated =
        QStringLiteral("SELECT %1 AS k, MAX(emp_name), COUNT(*) AS n, MAX(timedate) FROM ESDResult "
                       "WHERE %2 AND %3 = 0 AND %1 IS NOT NULL GROUP BY k HAVING COUNT(*) >= %4 ORDER BY n DESC, k")
            .arg(rules.Employee(), kInRange, rules.Passed())
            .arg(kRepeatedFailures);
    run(repeated, values, [&] {
        report.repeatedFailures << RepeatedFailure{text(c, 0), text(c, 1), whole(c, 2), TimeOf(c.Value(3).value)};
    });
    return out;
}

}  // namespace kelvane::web
