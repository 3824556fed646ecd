/*
 * Derives SQL dialect, table name and clock query from substring tests on the connection text,
 * keeping no state.
 */
#include "platform/dialect.h"

namespace kelvane {

bool DialectIsSqlServer(const QString& cs) { return cs.contains(QLatin1String("MSSQL")); }
bool DialectIsMySql(const QString& cs) { return cs.toUpper().contains(QLatin1String("MYSQL")); }
// The name contains MSSQL, so text that passes here passes DialectIsSqlServer too.
bool UsesQanTable(const QString& cs) { return cs.contains(QLatin1String("ESDMSSQLQAN")); }
bool DialectIsSqlite(const QString& cs) { return cs.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive); }

QString EmployeeTable(const QString& cs) {
    return UsesQanTable(cs) ? QStringLiteral("employeeqan") : QStringLiteral("employee");
}

QString ServerTimeStatement(const QString& cs) {
    if (DialectIsSqlite(cs)) return {};
    // Text naming neither server gets the sysdate() form.
    return DialectIsSqlServer(cs) ? QStringLiteral("SELECT getdate() ") : QStringLiteral("SELECT sysdate()");
}

}  // namespace kelvane
