/*
 * Turns SQL scripts built into the program as Qt resources into tables, demo data and indexes on
 * an open connection. A script is chosen by dialect and table set, split into statements, and each
 * statement is matched by its text to the table it concerns, which decides whether it runs or is
 * skipped. InitSchema and AddResultIndexes both compare the script with what the database already
 * lists, stop at the first error and return a report that also covers the work done before it. No
 * transaction is opened here, so that work is not rolled back by this code.
 */
#include "tools/dbsetup/schema.h"

#include "platform/dialect.h"

#include <QFile>
#include <QRegularExpression>

namespace kelvane {
namespace {

QString folder(SchemaDialect d) {
    switch (d) {
    case SchemaDialect::MySql: return QStringLiteral("mysql");
    case SchemaDialect::SqlServer: return QStringLiteral("mssql");
    case SchemaDialect::Sqlite: return QStringLiteral("sqlite");
    }
    return {};
}

// Ignores case because a database may list a table in a different case from the one the script
// uses.
bool containsTable(const QStringList& tables, const QString& name) {
    return tables.contains(name, Qt::CaseInsensitive);
}

}  // namespace

// MySQL is the fallback for whatever neither test recognises, so a connection string that gives no
// hint needs --dialect for another server.
SchemaDialect GuessSchemaDialect(const QString& cs) {
    if (DialectIsSqlite(cs)) return SchemaDialect::Sqlite;
    if (DialectIsSqlServer(cs)) return SchemaDialect::SqlServer;
    return SchemaDialect::MySql;
}

// Accepts either case and the aliases mariadb and sqlserver. On an unknown name *out keeps its
// earlier value.
bool ParseSchemaDialect(const QString& text, SchemaDialect* out) {
    const QString t = text.toLower();
    if (t == QLatin1String("mysql") || t == QLatin1String("mariadb")) *out = SchemaDialect::MySql;
    else if (t == QLatin1String("mssql") || t == QLatin1String("sqlserver")) *out = SchemaDialect::SqlServer;
    else if (t == QLatin1String("sqlite")) *out = SchemaDialect::Sqlite;
    else return false;
    return true;
}

// Works by lines, not by SQL grammar: a statement ends only where a trimmed line ends with a
// semicolon. "CREATE TABLE a (", "x INT", ");" on three lines become one statement, while two
// statements on one line stay together. A comment after the semicolon would also join the
// statement to the next one, so scripts need comments on their own lines.
QStringList SplitSqlScript(const QString& script) {
    QStringList statements;
    QString current;
    const QStringList lines = script.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("--"))) continue;
        current += (current.isEmpty() ? QString() : QStringLiteral("\n")) + line;
        if (line.endsWith(QLatin1Char(';'))) {
            current.chop(1);
            statements << current;
            current.clear();
        }
    }
    // The last statement of a script may lack its semicolon.
    if (!current.trimmed().isEmpty()) statements << current;
    return statements;
}

// Sqlite with Admin reads ":/db/sqlite/admin-schema.sql"; the Reader demo data is ":/db/demo.sql"
// for any dialect. A resource that cannot be opened gives an empty list, which InitSchema reports
// as an error for the schema.
QStringList SchemaStatements(SchemaDialect dialect, SchemaSet set, bool demo) {
    const QString base = set == SchemaSet::Reader ? QString() : QStringLiteral("admin-");
    // The demo rows are plain INSERTs that every dialect runs as they are.
    const QString name = demo ? QStringLiteral(":/db/%1demo.sql").arg(base)
                              : QStringLiteral(":/db/%1/%2schema.sql").arg(folder(dialect), base);
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return SplitSqlScript(QString::fromUtf8(file.readAll()));
}

// Gives the table without its opening quote, backtick or bracket. For an index it is the table
// after ON, so "CREATE UNIQUE INDEX i ON `Users` (x)" gives Users. Other statements give an empty
// string.
QString StatementTable(const QString& statement) {
    static const QRegularExpression create(
        QStringLiteral(R"(^\s*CREATE\s+TABLE\s+["`\[]?(\w+))"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression index(
        QStringLiteral(R"(^\s*CREATE\s+(?:UNIQUE\s+)?INDEX\s+\S+\s+ON\s+["`\[]?(\w+))"),
        QRegularExpression::CaseInsensitiveOption);
    if (auto m = create.match(statement); m.hasMatch()) return m.captured(1);
    if (auto m = index.match(statement); m.hasMatch()) return m.captured(1);
    return {};
}

InitReport InitSchema(DbConnection& connection, SchemaDialect dialect, SchemaSet set, bool demo,
                      bool replace) {
    InitReport report;
    const QStringList schema = SchemaStatements(dialect, set, false);
    if (schema.isEmpty()) {
        report.error = {-1, QStringLiteral("no schema built in for this dialect")};
        return report;
    }
    QStringList existing = connection.Tables();

    auto run = [&](const QString& sql) {
        report.error = connection.Execute(sql);
        if (report.error) report.failedStatement = sql;
        return !report.error;
    };

    if (replace) {
        // Drop in reverse order of creation.
        for (auto it = schema.crbegin(); it != schema.crend(); ++it) {
            const QString table = StatementTable(*it);
            // Index statements name a table too, but must not cause a second drop of it.
            if (!it->contains(QLatin1String("TABLE"), Qt::CaseInsensitive) || table.isEmpty()) continue;
            if (!containsTable(existing, table)) continue;
            if (!run(QStringLiteral("DROP TABLE ") + table)) return report;
            report.dropped << table;
        }
        // Read again so that the dropped tables count as missing and the loop below creates them.
        existing = connection.Tables();
    }

    for (const QString& sql : schema) {
        const QString table = StatementTable(sql);
        const bool isTable = QRegularExpression(QStringLiteral(R"(^\s*CREATE\s+TABLE)"),
                                                QRegularExpression::CaseInsensitiveOption)
                                 .match(sql).hasMatch();
        // An index follows its table: it is skipped when the table was there before, and runs when
        // this run made the table, since existing is not refreshed in the loop. A statement with
        // no recognised table runs each time.
        if (!table.isEmpty() && containsTable(existing, table) && !report.created.contains(table)) {
            if (isTable) report.kept << table;
            continue;
        }
        if (!run(sql)) return report;
        if (isTable) report.created << table;
    }

    if (demo) {
        // One kept table is enough to refuse all demo data. The missing tables have been created
        // by now and stay.
        if (!report.kept.isEmpty()) {
            report.error = {-1, QStringLiteral("demo data goes only into new tables; these exist already: %1")
                                    .arg(report.kept.join(QStringLiteral(", ")))};
            return report;
        }
        for (const QString& sql : SchemaStatements(dialect, set, true)) {
            if (!run(sql)) return report;
            ++report.demoRows;
        }
    }
    return report;
}

IndexReport AddResultIndexes(DbConnection& connection, SchemaDialect dialect) {
    IndexReport report;
    if (!connection.Tables().contains(QStringLiteral("ESDResult"), Qt::CaseInsensitive)) {
        report.error = {-1, QStringLiteral("the database has no ESDResult table; make it with init")};
        return report;
    }
    // Index names are the schema's; what the catalogue lists is there.
    QString catalogue;
    switch (dialect) {
    case SchemaDialect::Sqlite:
        catalogue = QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND LOWER(tbl_name) = 'esdresult'");
        break;
    case SchemaDialect::MySql:
        // STATISTICS has one row per indexed column, so DISTINCT reduces a multi-column index to
        // one name.
        catalogue = QStringLiteral("SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS "
                                   "WHERE TABLE_SCHEMA = DATABASE() AND LOWER(TABLE_NAME) = 'esdresult'");
        break;
    case SchemaDialect::SqlServer:
        // A table without a clustered index has a row with a null name here, which is left out.
        catalogue = QStringLiteral("SELECT name FROM sys.indexes WHERE object_id = OBJECT_ID('ESDResult') AND name IS NOT NULL");
        break;
    }
    QStringList existing;
    {
        // The block destroys the cursor before any CREATE INDEX runs on the same connection.
        DbCursor c;
        if ((report.error = connection.Query(catalogue, {}, c))) {
            report.failedStatement = catalogue;
            return report;
        }
        while (c.Next(&report.error)) existing << c.Value(0).value.toString().toLower();
        if (report.error) return report;
    }
    // The \b keeps out tables whose names merely begin with ESDResult.
    static const QRegularExpression index(QStringLiteral(R"(^\s*CREATE\s+INDEX\s+(\S+)\s+ON\s+ESDResult\b)"),
                                          QRegularExpression::CaseInsensitiveOption);
    for (const QString& sql : SchemaStatements(dialect, SchemaSet::Reader, false)) {
        const auto m = index.match(sql);
        if (!m.hasMatch()) continue;
        const QString name = m.captured(1);
        // Both sides are lowercased, so an index listed in another case is kept. This also lets a
        // failed run be repeated: the indexes already made are skipped.
        if (existing.contains(name.toLower())) {
            report.kept << name;
            continue;
        }
        if ((report.error = connection.Execute(sql))) {
            report.failedStatement = sql;
            return report;
        }
        report.created << name;
    }
    return report;
}

}  // namespace kelvane
