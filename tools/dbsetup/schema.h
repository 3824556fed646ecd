#pragma once

#include "platform/database.h"

#include <QStringList>

namespace kelvane {

enum class SchemaDialect { MySql, SqlServer, Sqlite };
enum class SchemaSet { Reader, Admin };  // reader database or employee administration

// Dialect of the schema files for a connection text: "sqlite:" files,
// strings naming MSSQL, otherwise MySQL/MariaDB.
SchemaDialect GuessSchemaDialect(const QString& connectionString);
bool ParseSchemaDialect(const QString& text, SchemaDialect* out);

// The statements of one schema file (built in), split at ";" line ends.
QStringList SchemaStatements(SchemaDialect dialect, SchemaSet set, bool demo);
QStringList SplitSqlScript(const QString& script);
// "CREATE TABLE name" / "CREATE INDEX .. ON name": the table a statement makes or serves.
QString StatementTable(const QString& statement);

struct InitReport {
    QStringList created;  // tables made now
    QStringList kept;     // tables that were there and left alone
    QStringList dropped;  // with replace
    int demoRows = 0;
    DbError error;
    QString failedStatement;
};

// Creates the missing tables of a set; existing tables are kept unless
// replace is set, in which case they are dropped first. Demo rows go only
// into tables made in this run (otherwise the report carries an error).
InitReport InitSchema(DbConnection& connection, SchemaDialect dialect, SchemaSet set, bool demo,
                      bool replace);

// The indexes of the result table that the readers' look-ups and the web
// reports need (by time, by employee and time, by station and time), added
// to a database made before them; those there already are left alone.
struct IndexReport {
    QStringList created;
    QStringList kept;
    DbError error;
    QString failedStatement;
};
IndexReport AddResultIndexes(DbConnection& connection, SchemaDialect dialect);

}  // namespace kelvane
