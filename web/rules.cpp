/*
 * Builds the SQL fragments that decide how an ESDResult row is judged, grouped and dated. RowRules
 * reads the engine and the employee table from the connection string once, and its methods prefix
 * columns with an optional alias. TakesTimeIndexHint alone runs a query, to try the hinted table.
 */
#include "web/rules.h"

#include "platform/dialect.h"

namespace kelvane::web {
namespace {

QString column(const QString& alias, const char* name) {
    return alias.isEmpty() ? QString::fromLatin1(name) : alias + QLatin1Char('.') + QLatin1String(name);
}

// A letter that is there and is neither P nor B fails the row.
QString letterOk(const QString& c) {
    return QStringLiteral("UPPER(TRIM(COALESCE(%1, ''))) IN ('', 'P', 'B')").arg(c);
}

}  // namespace

RowRules::RowRules(const QString& cs) : employeeTable(EmployeeTable(cs)), sqlite(DialectIsSqlite(cs)) {}

QString RowRules::Passed(const QString& a) const {
    // A filled result outranks the letters: 'pass' with LF 'F' gives 1, a blank result with LF 'F'
    // gives 0.
    const QString result = column(a, "result");
    return QStringLiteral("(CASE WHEN UPPER(TRIM(COALESCE(%1, ''))) = 'PASS' THEN 1 "
                          "WHEN TRIM(COALESCE(%1, '')) <> '' THEN 0 "
                          "WHEN %2 AND %3 AND %4 THEN 1 ELSE 0 END)")
        .arg(result, letterOk(column(a, "WS")), letterOk(column(a, "LF")), letterOk(column(a, "RF")));
}

QString RowRules::StationName(const QString& a) const {
    // 'A1/2' gives 'A1'; for NULL the INSTR test is not true, so the ELSE branch makes it ''.
    const QString s = column(a, "stnNo");
    // INSTR and SUBSTR mean the same on SQLite and MariaDB.
    return QStringLiteral("TRIM(CASE WHEN INSTR(%1, '/') > 0 THEN SUBSTR(%1, 1, INSTR(%1, '/') - 1) "
                          "ELSE COALESCE(%1, '') END)")
        .arg(s);
}

QString RowRules::StationKey(const QString& a) const { return QStringLiteral("UPPER(%1)").arg(StationName(a)); }

QString RowRules::Employee(const QString& a) const {
    // NULL, unlike '', stays out of a COUNT(DISTINCT ...).
    const QString e = column(a, "emp_id");
    return QStringLiteral("(CASE WHEN TRIM(COALESCE(%1, '')) = '' OR UPPER(TRIM(%1)) = 'NOTFOUND' THEN NULL "
                          "ELSE TRIM(%1) END)")
        .arg(e);
}

QString RowRules::Day(const QString& a) const {
    // SQLite keeps the local time as text that begins with the date.
    const QString t = column(a, "timedate");
    return sqlite ? QStringLiteral("SUBSTR(%1, 1, 10)").arg(t) : QStringLiteral("CAST(%1 AS DATE)").arg(t);
}

QString RowRules::ResultTable(int days, bool hint) const {
    // A range of 92 days still gets the hint, one of 93 does not.
    if (sqlite || !hint || days > kIndexHintDays) return QStringLiteral("ESDResult");
    return QStringLiteral("ESDResult FORCE INDEX (ix_esdresult_timedate)");
}

bool TakesTimeIndexHint(DbConnection& db) {
    const RowRules rules(db.ConnectionString());
    if (rules.sqlite) return false;
    // One day keeps the hint in the text; no row is read, yet a missing index still fails the
    // statement.
    return !db.Probe(QStringLiteral("SELECT 1 FROM %1 WHERE 1 = 0").arg(rules.ResultTable(1)));
}

// Cuts nothing, so a name that holds a slash equals no StationKey.
QString StationKeyOf(const QString& name) { return name.trimmed().toUpper(); }

}  // namespace kelvane::web
