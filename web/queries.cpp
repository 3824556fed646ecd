/*
 * Reads the results table with SQL and builds a page of the test log or the compliance report. A
 * report is made in two steps: readParts gathers figures that can be added up, and finish turns
 * them into the sorted lists and asks for the employees without a pass. ReportCache keeps the
 * gathered parts of days before today, checks them by their row count, reads the days from today
 * on afresh and joins the two before finish. Statements with an index hint are tried again without
 * it if the server refuses them.
 */
#include "web/queries.h"

#include "web/board.h"
#include "web/rules.h"

#include <QMap>

#include <algorithm>

namespace kelvane::web {
namespace {

QDateTime dayStart(const QDate& d) { return QDateTime(d, QTime(0, 0)); }

// Rows of a range of days: bound as the start of the first day and of the day
// after the last, so that the index on timedate serves it.
const QString kInRange = QStringLiteral("timedate >= ? AND timedate < ?");
// The values for the two placeholders of kInRange, so they come first in each list. For 1 to 3
// March the bounds are 1 March 00:00 and 4 March 00:00, which takes in a test at 23:59:59 on the
// 3rd.
QVariantList rangeValues(const DayRange& r) { return {dayStart(r.from), dayStart(r.to.addDays(1))}; }

// Null and text that is no number both give nothing, so a missing reading does not turn into 0.
std::optional<double> number(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

QString text(const DbCursor& c, int i) { return c.Value(i).value.toString().trimmed(); }
// Null reads as 0 here, and as an empty string in text above.
int whole(const DbCursor& c, int i) { return c.Value(i).value.toInt(); }

}  // namespace

namespace {

// The conditions and their values grow side by side, and the values must stay in the order of the
// placeholders. Only expressions from the rules are put into the SQL text; what the user typed is
// bound.
DbOutcome<TestPage> testPage(DbConnection& db, const RowRules& rules, const TestFilter& f, const QString& table) {
    QString where = kInRange;
    QVariantList values = rangeValues(f.range);
    if (!f.station.isEmpty()) {
        where += QStringLiteral(" AND %1 = ?").arg(rules.StationKey());
        // The typed name goes through StationKeyOf because it is compared with the key expression,
        // not with the station's name as shown.
        values << StationKeyOf(f.station);
    }
    if (!f.emp.isEmpty()) {
        where += QStringLiteral(" AND (emp_id = ? OR cardno = ?)");
        // Bound twice, once for each of the two placeholders.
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
    // Counts under the same conditions but without the limit, so the pager knows the size of the
    // whole result.
    if ((out.error = db.Query(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE ").arg(table) + where, values, c))) return out;
    // Next returns false at the end of the rows as well as on a failure; only the error tells them
    // apart, so it is checked after the read.
    if (c.Next(&out.error)) out.value.total = c.Value(0).value.toLongLong();
    if (out.error) return out;
    c.Close();
    const QString sql =
        QStringLiteral("SELECT timedate, cardno, emp_id, emp_name, dept_id, %1 AS station, WS, LF, RF, "
                       "WSVal, LFVal, RFVal, %2 AS p FROM %3 WHERE %4 "
                       "ORDER BY timedate DESC LIMIT ? OFFSET ?")
            .arg(rules.StationName(), rules.Passed(), table, where);
    // LIMIT and OFFSET are the last placeholders, so their values go behind those of the
    // conditions.
    if ((out.error = db.Query(sql, values + QVariantList{f.limit, f.offset}, c))) return out;
    // The column numbers below follow the SELECT list above; a column added in the middle moves
    // all that come after it.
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

}  // namespace

// A failure with the hint is followed by one attempt without it. That is skipped when the server
// cannot be reached or when both forms are the same text, since the second attempt would change
// nothing.
DbOutcome<TestPage> QueryTests(DbConnection& db, const TestFilter& f, bool hint) {
    const RowRules rules(db.ConnectionString());
    const QString hinted = rules.ResultTable(f.range.Days(), hint), plain = rules.ResultTable(f.range.Days(), false);
    DbOutcome<TestPage> out = testPage(db, rules, f, hinted);
    if (out.error && !out.error.Unreachable() && hinted != plain) out = testPage(db, rules, f, plain);
    return out;
}

namespace {

// The day may arrive as a date or as text. From text the first ten characters are enough:
// "2023-03-05 00:00:00" gives 5 March.
QDate dateOf(const QVariant& v) {
    if (v.typeId() == QMetaType::QDate || v.typeId() == QMetaType::QDateTime) return v.toDate();
    return QDate::fromString(v.toString().left(10), Qt::ISODate);
}

// The report's statements over the rows of one range. Each walks the range
// once on the server and sends back figures, never rows: a line per day,
// per station and per department and employee.
DbError collectParts(DbConnection& db, const RowRules& rules, const DayRange& range, bool hint, ReportParts& parts) {
    // All three statements are bound with these two values, so none of them may hold another
    // placeholder.
    const QVariantList values = rangeValues(range);
    const QString table = rules.ResultTable(range.Days(), hint);
    DbCursor c;
    DbError error;
    // Runs one statement and calls row for each line, which reads its columns from the shared
    // cursor. The cursor is closed before the next statement uses it. False means that error is
    // set, and parts may then be half filled.
    auto run = [&](const QString& sql, const auto& row) {
        if ((error = db.Query(sql, values, c))) return false;
        while (c.Next(&error)) row();
        c.Close();
        return !error;
    };

    // Per day. An employee's rows of a day are numbered in time (a failure
    // first among rows of the same time); the rows of no employee count as
    // tests only.
    const QString rows = QStringLiteral("SELECT %1 AS d, %2 AS e, %3 AS p, timedate FROM %4 WHERE %5")
                             .arg(rules.Day(), rules.Employee(), rules.Passed(), table, kInRange);
    // Row 1 of each employee and day stands for the employee, so people are counted once. Someone
    // who fails at 07:58 and passes at 08:01 adds 2 tests, 1 passed, 1 employee tested, 1 employee
    // passed and 0 first tests passed. The days come out in ascending order.
    const QString days =
        QStringLiteral("SELECT d, COUNT(*), SUM(p), "
                       "SUM(CASE WHEN rn = 1 AND e IS NOT NULL THEN 1 ELSE 0 END), "
                       "SUM(CASE WHEN rn = 1 AND e IS NOT NULL AND anyp = 1 THEN 1 ELSE 0 END), "
                       "SUM(CASE WHEN rn = 1 AND e IS NOT NULL AND p = 1 THEN 1 ELSE 0 END) FROM "
                       "(SELECT d, e, p, ROW_NUMBER() OVER (PARTITION BY d, e ORDER BY timedate, p) AS rn, "
                       "MAX(p) OVER (PARTITION BY d, e) AS anyp FROM (%1) r) w GROUP BY d ORDER BY d")
            .arg(rows);
    if (!run(days, [&] {
            DayFigures d;
            d.date = dateOf(c.Value(0).value);
            d.tests = whole(c, 1);
            d.passed = whole(c, 2);
            d.failed = d.tests - d.passed;
            d.employeesTested = whole(c, 3);
            d.employeesPassed = whole(c, 4);
            d.firstTestPassed = whole(c, 5);
            // Each row falls on one day, so this sum is the number of rows in the range.
            // ReportCache compares it with a later count.
            parts.rows += d.tests;
            parts.days << d;
        }))
        return error;

    // Grouped by key, with MIN picking one name where several share a key.
    const QString stations = QStringLiteral("SELECT %1 AS k, MIN(%2), COUNT(*), SUM(%3) FROM %4 WHERE %5 GROUP BY k")
                                 .arg(rules.StationKey(), rules.StationName(), rules.Passed(), table, kInRange);
    if (!run(stations, [&] {
            StationFigures s{text(c, 1), whole(c, 2), whole(c, 3), 0};
            s.failed = s.tests - s.passed;
            parts.stations.insert(c.Value(0).value.toString(), s);
        }))
        return error;

    // Departments and repeated failures from one walk: a line per
    // department and employee, as many as the site has employees.
    const QString people =
        QStringLiteral("SELECT dd, e, COUNT(*), SUM(p), MAX(n), MAX(CASE WHEN p = 0 THEN timedate END) FROM "
                       "(SELECT TRIM(COALESCE(dept_id, '')) AS dd, %1 AS e, %2 AS p, emp_name AS n, timedate "
                       "FROM %3 WHERE %4) r GROUP BY dd, e")
            .arg(rules.Employee(), rules.Passed(), table, kInRange);
    // A department has a line for each of its employees, so its figures are summed here. The
    // result of run is not needed, as nothing follows but the return of error.
    run(people, [&] {
        ReportParts::Department& d = parts.departments[text(c, 0)];
        const QVariant emp = c.Value(1).value;
        const int tests = whole(c, 2), passed = whole(c, 3);
        d.tests += tests;
        d.passed += passed;
        // Tests without an employee count for the department, but not as a person or a repeated
        // failure.
        if (emp.isNull()) return;
        const QString id = emp.toString().trimmed();
        d.employees.insert(id);
        if (tests == passed) return;
        // One entry per employee across departments: 2 failures in one and 1 in another give 3.
        // The name is taken from the line with the latest failure.
        RepeatedFailure& f = parts.failures[id];
        f.empId = id;
        f.failed += tests - passed;
        const QDateTime last = TimeOf(c.Value(5).value);
        if (!f.lastFailed.isValid() || last > f.lastFailed) {
            f.lastFailed = last;
            f.name = text(c, 4);
        }
    });
    return error;
}

DbError readParts(DbConnection& db, const RowRules& rules, const DayRange& range, bool hint, ReportParts& parts) {
    DbError e = collectParts(db, rules, range, hint, parts);
    // A database without the index on timedate, or a server that takes no
    // hint, is asked again in plain SQL.
    if (e && !e.Unreachable() && rules.ResultTable(range.Days(), hint) != rules.ResultTable(range.Days(), false)) {
        // The first attempt may have filled some of the parts, and since figures are added to what
        // is there, they would be counted twice.
        parts = {};
        e = collectParts(db, rules, range, false, parts);
    }
    return e;
}

// The parts as the report shows them, and the employees without a pass on
// the last day.
DbOutcome<Report> finish(DbConnection& db, const RowRules& rules, const DayRange& range, const ReportParts& parts) {
    // Works on a range's complete parts, after any joining, and leaves them unchanged.
    DbOutcome<Report> out;
    Report& report = out.value;
    report.range = range;
    report.days = parts.days;
    for (const StationFigures& s : parts.stations) report.stations << s;
    for (auto it = parts.departments.cbegin(); it != parts.departments.cend(); ++it)
        report.departments << DepartmentFigures{it.key(), it->tests, it->passed, it->tests - it->passed,
                                                int(it->employees.size())};
    // The threshold is applied only now. An employee can stay below it in the kept days and in the
    // live ones and still reach it in their sum.
    for (const RepeatedFailure& f : parts.failures)
        if (f.failed >= kRepeatedFailures) report.repeatedFailures << f;
    // Most failures first; equal counts are ordered by id, so the order does not depend on how the
    // entries were stored.
    std::sort(report.repeatedFailures.begin(), report.repeatedFailures.end(),
              [](const RepeatedFailure& a, const RepeatedFailure& b) {
                  return a.failed != b.failed ? a.failed > b.failed : a.empId < b.empId;
              });

    // Active employees: not INACTIVE, and not the row of the site's limits.
    const QString untested =
        QStringLiteral("SELECT TRIM(e.emp_id) AS k, MAX(e.emp_name), MAX(e.department) FROM %1 e "
                       "WHERE UPPER(TRIM(e.status)) <> 'INACTIVE' AND UPPER(TRIM(e.emp_id)) <> 'DEFAULT' "
                       "AND UPPER(TRIM(e.card_no)) <> 'DEFAULT' AND TRIM(e.emp_id) <> '' "
                       "AND NOT EXISTS (SELECT 1 FROM ESDResult r WHERE r.emp_id = e.emp_id "
                       "AND r.timedate >= ? AND r.timedate < ? AND %2 = 1) GROUP BY k ORDER BY k")
            .arg(rules.employeeTable, rules.Passed(QStringLiteral("r")));
    DbCursor c;
    // Bound to the last day alone. This is asked anew for each report and is not part of what the
    // cache keeps.
    if ((out.error = db.Query(untested, {dayStart(range.to), dayStart(range.to.addDays(1))}, c))) return out;
    while (c.Next(&out.error)) report.untested << EmployeeLine{text(c, 0), text(c, 1), text(c, 2)};
    return out;
}

}  // namespace

// Joins the parts of a later range to these. The two must not share a day, and the later one must
// follow, because the days are appended and the counts simply added.
void ReportParts::Add(const ReportParts& later) {
    rows += later.rows;
    days += later.days;
    for (auto it = later.stations.cbegin(); it != later.stations.cend(); ++it) {
        StationFigures& s = stations[it.key()];
        if (s.station.isEmpty()) s.station = it->station;
        s.tests += it->tests;
        s.passed += it->passed;
        s.failed += it->failed;
    }
    for (auto it = later.departments.cbegin(); it != later.departments.cend(); ++it) {
        Department& d = departments[it.key()];
        d.tests += it->tests;
        d.passed += it->passed;
        // A union, not a sum: 40 and 38 employees with 35 in common are 43.
        d.employees.unite(it->employees);
    }
    for (auto it = later.failures.cbegin(); it != later.failures.cend(); ++it) {
        RepeatedFailure& f = failures[it.key()];
        f.empId = it->empId;
        f.failed += it->failed;
        if (!f.lastFailed.isValid() || it->lastFailed > f.lastFailed) {
            f.lastFailed = it->lastFailed;
            f.name = it->name;
        }
    }
}

// Reads the whole range from the database, without the cache.
DbOutcome<Report> BuildReport(DbConnection& db, const DayRange& range, bool hint) {
    const RowRules rules(db.ConnectionString());
    ReportParts parts;
    if (DbError e = readParts(db, rules, range, hint, parts)) return {{}, e};
    return finish(db, rules, range, parts);
}

// Replaces the earlier pins and reads nothing. What is stored is the part before today, so for a
// range that reaches today the pin fits only the day it was made for, and Pin has to be called
// again when the date changes.
void ReportCache::Pin(const QList<DayRange>& ranges, const QDate& today) {
    pinned_.clear();
    for (const DayRange& r : ranges)
        if (r.from < today) pinned_ << closedPart(r, today);
}

// The range must start before today, or the result would end before it starts. On 10 March, 1 to
// 31 March becomes 1 to 9 March; a range wholly in the past stays as it is.
DayRange ReportCache::closedPart(const DayRange& range, const QDate& today) {
    return {range.from, std::min(range.to, today.addDays(-1))};
}

bool ReportCache::pinned(const DayRange& closed) const {
    return std::any_of(pinned_.cbegin(), pinned_.cend(),
                       [&](const DayRange& p) { return p.from == closed.from && p.to == closed.to; });
}

// Takes the closed days from the cache where it can and reads the rest. A range that starts today
// or later has no closed days and goes straight to the database.
DbOutcome<Report> ReportCache::Build(DbConnection& db, const DayRange& range, const QDate& today, bool hint) {
    if (range.from >= today) return BuildReport(db, range, hint);
    const RowRules rules(db.ConnectionString());
    const DayRange closed = closedPart(range, today);

    // The kept days stand while they hold as many rows as when they were
    // read. The count reads the index on timedate alone, whatever the range.
    qint64 rows = -1;
    auto count = [&](const QString& table) {
        DbCursor c;
        DbError e = db.Query(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE ").arg(table) + kInRange, rangeValues(closed), c);
        if (!e && c.Next(&e)) rows = c.Value(0).value.toLongLong();
        return e;
    };
    DbError counted = count(rules.ResultTable(1, hint));
    if (counted && !counted.Unreachable() && rules.ResultTable(1, hint) != rules.ResultTable(1, false))
        counted = count(rules.ResultTable(1, false));
    // Without a count the kept days cannot be checked, so the error is returned and they are not
    // used.
    if (counted) return {{}, counted};
    qsizetype at = -1;
    for (qsizetype i = 0; i < kept_.size(); ++i)
        if (kept_[i].range.from == closed.from && kept_[i].range.to == closed.to) at = i;
    // Another count means that rows were added or removed since, so the entry is dropped and read
    // again below.
    if (at >= 0 && kept_[at].parts.rows != rows) {
        kept_.removeAt(at);
        at = -1;
    }
    if (at < 0) {
        // Filled before it is added to the list, so a failed read leaves no partial entry behind.
        Kept k{closed, {}};
        if (DbError e = readParts(db, rules, closed, hint, k.parts)) return {{}, e};
        // The front is the most recently used. The loop below stops before index 0 and so spares
        // this new entry; if the others are all pinned, the list stays longer than kRanges.
        kept_.prepend(k);
        // The least recently used range goes, but never a pinned one.
        for (qsizetype i = kept_.size() - 1; kept_.size() > kRanges && i > 0; --i)
            if (!pinned(kept_[i].range)) kept_.removeAt(i);
    } else {
        kept_.move(at, 0);
    }
    // A copy, because Add changes it and the kept entry must go on holding closed days only. Both
    // branches above leave the wanted range at the front.
    ReportParts parts = kept_.front().parts;
    // The closed part ends yesterday, so the live one starts the day after it, as Add requires.
    if (range.to >= today) {
        ReportParts live;
        if (DbError e = readParts(db, rules, {today, range.to}, hint, live)) return {{}, e};
        parts.Add(live);
    }
    return finish(db, rules, range, parts);
}

}  // namespace kelvane::web
