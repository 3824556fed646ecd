#pragma once

#include <QString>

namespace kelvane {

// The SQL dialect is read from the connection string in use. The two server
// tests are separate: a string naming neither gives both false.
bool DialectIsSqlServer(const QString& connectionString);  // contains "MSSQL"
bool DialectIsMySql(const QString& connectionString);      // "MYSQL" in any case
bool UsesQanTable(const QString& connectionString);        // contains "ESDMSSQLQAN"
// Our embedded default, "sqlite:FILE".
bool DialectIsSqlite(const QString& connectionString);

// The employee table of the look-ups: employee or employeeqan.
QString EmployeeTable(const QString& connectionString);

// Server time query; empty for SQLite, whose server is the local clock.
QString ServerTimeStatement(const QString& connectionString);

inline const QString kDefaultDataSource = QStringLiteral("dsn=esdmysql;");

}  // namespace kelvane
