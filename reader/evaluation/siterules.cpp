/*
 * Decides whether a station is an exit, whether an employee may enter through it, and what the
 * employee-administration database holds on working time and temporary badges. The exit and entry
 * questions run on the reader's shared connection, which is not opened here and so must be ready;
 * each administration question opens its own. Exit stations come from a cached list that threads
 * share as an unchanging snapshot, with a query for the single station when the list is not whole.
 * Failures come back beside the value in DbOutcome, so Ok() has to be tested before a 0 or false
 * means anything.
 */
#include "reader/evaluation/siterules.h"

namespace kelvane {

QString ExitStationStatement() { return QStringLiteral("SELECT * FROM turnstilelist WHERE stnno = ? "); }

namespace {

// Read while the cursor is on the row: a driver's value may point into it.
DbOutcome<bool> exitFunction(const DbCursor& cursor) {
    const auto function = cursor.Value(QStringLiteral("function"));
    if (!function.Ok()) return {false, function.error};
    return {!function.value.isNull() && function.value.toString().toUpper() == QLatin1String("EXIT"), {}};
}

}  // namespace

DbOutcome<bool> IsExitStation(SharedDatabase& db, const QString& station) {
    DbCursor cursor;
    if (DbError e = db.Connection().Query(ExitStationStatement(), {station}, cursor))
        return {false, e};
    DbError e;
    // A station without a row leaves e empty and is a plain "no"; a failed read gives the same
    // false, but with its error.
    if (!cursor.Next(&e)) return {false, e};
    return exitFunction(cursor);
}

QString ExitStations::ListStatement() { return QStringLiteral("SELECT * FROM turnstilelist"); }

QString ExitStations::key(const QString& station, bool exact) {
    if (exact) return QString(station.constData(), station.size());  // its own copy, kept past the row
    qsizetype end = station.size();
    while (end > 0 && station.at(end - 1) == QLatin1Char(' ')) --end;
    // "Gate1  " and "GATE1" both become "gate1". The listed keys and the wanted station must be
    // made with the same exact flag, or equal stations may not match.
    return station.left(end).toCaseFolded();
}

std::shared_ptr<const ExitStations::List> ExitStations::read(SharedDatabase& db, DbError& e) {
    auto list = std::make_shared<List>();
    list->exact = !db.Connection().KeysIgnoreCase();
    DbCursor cursor;
    e = db.Connection().Query(ListStatement(), {}, cursor);
    DbError next;
    bool readable = true;
    while (!e && readable && cursor.Next(&next)) {
        const auto stnno = cursor.Value(QStringLiteral("stnno"));
        // One unreadable stnno spoils the whole list, since that row might be the station asked
        // for. An unreadable function stays with its row, so only that station gets the error. A
        // null stnno is left out, as an SQL equality would not match it either.
        readable = stnno.Ok();
        if (readable && !stnno.value.isNull())
            list->rows.push_back({key(stnno.value.toString(), list->exact), exitFunction(cursor)});
    }
    if (!e) e = next;
    // Only an unreachable database is handed back as a failure. After other errors an empty list
    // with whole false is returned and cached, so until it expires each test goes straight to its
    // own station's query.
    if (e.Unreachable()) return nullptr;
    list->whole = readable && !e;
    if (!list->whole) list->rows.clear();
    list->at = SteadyMs();
    e = {};
    return list;
}

DbOutcome<bool> ExitStations::IsExit(SharedDatabase& db, const QString& station) {
    std::shared_ptr<const List> list;
    {
        // The lock covers the copying of the pointer, not the query below, so a slow read does not
        // hold up the other threads. Two threads may both find the list expired and read it; the
        // later store stays, and the shared_ptr keeps a replaced list alive for a thread still
        // searching it.
        const std::lock_guard lock(mutex_);
        list = list_;
    }
    if (!list || SteadyMs() - list->at >= keepMs_) {
        DbError e;
        list = read(db, e);
        // list_ is left as it was, so the next call tries the read again.
        if (!list) return {false, e};
        const std::lock_guard lock(mutex_);
        list_ = list;
    }
    if (!list->whole) return IsExitStation(db, station);
    const QString wanted = key(station, list->exact);
    for (const Listed& l : list->rows) {
        if (l.key == wanted) return l.exit;
    }
    return {false, {}};
}

int AccessByRule(const QString& rule, const QString& station) {
    // A denial wins when both phrases are present. Otherwise the station is looked for as text
    // inside the rule: with "S01 S02", station " S02 " gives 1 and "S03" gives 0.
    if (rule.contains(QLatin1String("ALL DENIED"))) return 0;
    if (rule.contains(QLatin1String("ALL ALLOWED"))) return 1;
    return rule.trimmed().contains(station.trimmed()) ? 1 : 0;
}

DbOutcome<int> CheckAccess(SharedDatabase& db, const QString& companyName, const QString& empId,
                           const QString& station) {
    if (empId == QLatin1String("NotFound")) return {0, {}};
    if (companyName == kTalvenore) return {1, {}};
    DbConnection& conn = db.Connection();

    // Are rules in use at all? "access > 0" on a text column means something
    // else on every engine; what is asked is whether any rule is written.
    auto anyRule = [&](const char* table) -> DbOutcome<bool> {
        DbCursor cursor;
        if (DbError e = conn.Query(QStringLiteral("SELECT access FROM %1 WHERE access IS NOT NULL AND access <> '' ")
                                       .arg(QLatin1String(table)),
                                   {}, cursor))
            return {false, e};
        DbError e;
        const bool row = cursor.Next(&e);
        return {row, e};
    };
    const auto employeeRules = anyRule("employee");
    if (!employeeRules.Ok()) return {0, employeeRules.error};
    // With no rule in either table everyone may enter. A single rule anywhere ends that: employees
    // with none of their own or their department's are then refused.
    if (!employeeRules.value) {
        const auto departmentRules = anyRule("department");
        if (!departmentRules.Ok()) return {0, departmentRules.error};
        if (!departmentRules.value) return {1, {}};
    }

    DbCursor employee;
    if (DbError e = conn.Query(QStringLiteral("SELECT access, department FROM employee WHERE emp_id = ? "), {empId},
                               employee))
        return {0, e};
    DbError e;
    if (!employee.Next(&e)) return {0, e ? e : DbError::NotOpen()};  // no row: the read fails
    const auto access = employee.Value(QStringLiteral("access"));
    if (!access.Ok()) return {0, access.error};
    QString rule = access.value.toString();
    // The employee's own rule hides the department's, which is read only when the first is null or
    // empty.
    if (access.value.isNull() || rule.isEmpty()) {
        const auto department = employee.Value(QStringLiteral("department"));
        if (!department.Ok()) return {0, department.error};
        if (department.value.isNull()) return {0, DbError::InvalidUseOfNull(QStringLiteral("department"))};
        DbCursor dept;
        if (DbError de = conn.Query(QStringLiteral("SELECT access FROM department WHERE dept_id = ? "),
                                    {department.value.toString()}, dept))
            return {0, de};
        rule.clear();
        DbError ne;
        // A department without a row leaves the rule empty, which AccessByRule answers with 0 for
        // a named station.
        if (dept.Next(&ne)) {
            const auto deptAccess = dept.Value(0);
            if (!deptAccess.Ok()) return {0, deptAccess.error};
            rule = deptAccess.value.toString();
        } else if (ne) {
            return {0, ne};
        }
    }
    return {AccessByRule(rule, station), {}};
}

AdminChecks::AdminChecks(AdminSource source, ErrorBox errorBox)
    : source_(std::move(source)), errorBox_(std::move(errorBox)) {}

QString AdminChecks::SixtyHoursStatement() {
    return QStringLiteral("SELECT EmployeeID FROM CRSixtyHours WHERE employeeid = ? ");
}
QString AdminChecks::SevenDaysStatement() {
    return QStringLiteral("SELECT EmployeeID FROM CRSevenDays WHERE employeeid = ?");
}
QString AdminChecks::BadgeHolderStatement() {
    return QStringLiteral("SELECT employeeid FROM tempbadgeissuing WHERE status <> 'R'   AND TemporaryBadgeNo = ? "
                          "ORDER BY DateIssued DESC ");
}

DbOutcome<int> AdminChecks::listed(const QString& sql, const QString& empId) {
    DbConnection conn;
    if (DbError e = conn.Open(source_.dsn, source_.user, source_.password, source_.baseDirectory)) return {0, e};
    DbCursor cursor;
    if (DbError e = conn.Query(sql, {empId}, cursor)) return {0, e};
    DbError e;
    const bool row = cursor.Next(&e);
    if (e) return {0, e};
    // The tables list those who reached the limit, so a row means -1 and no row 1. The 0 returned
    // above comes only with an error.
    return {row ? -1 : 1, {}};
}

DbOutcome<int> AdminChecks::CheckSixtyHours(const QString& empId) { return listed(SixtyHoursStatement(), empId); }
DbOutcome<int> AdminChecks::CheckSevenDays(const QString& empId) { return listed(SevenDaysStatement(), empId); }

QString AdminChecks::FindTempBadgeHolder(const QString& badge) {
    DbConnection conn;
    if (DbError e = conn.Open(source_.dsn, source_.user, source_.password, source_.baseDirectory)) {
        if (errorBox_) errorBox_(QStringLiteral("MSSQLEMP Talvenore ERR") + e.description);
        return {};
    }
    DbCursor cursor;
    // The newest issue not marked 'R' comes first and is the only one read. A failed query looks
    // the same to the caller as a badge without a holder.
    if (conn.Query(BadgeHolderStatement(), {badge}, cursor) || !cursor.Next()) return {};
    const auto holder = cursor.Value(0);
    return holder.Ok() ? holder.value.toString() : QString();
}

}  // namespace kelvane
