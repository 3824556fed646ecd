// kelvane-db: creates a Kelvane database from the built-in schema, with
// optional demo data, on an SQLite file or an ODBC data source.
#include "common/process.h"
#include "platform/database.h"
#include "tools/dbsetup/schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>

using namespace kelvane;

namespace {

const char* kUsage =
    "usage: kelvane-db init CONNECTION [options]\n"
    "       kelvane-db index CONNECTION [--user U] [--password P] [--dialect D]\n"
    "\n"
    "init creates the tables of a Kelvane database that are missing; tables\n"
    "that exist are kept as they are. index adds the indexes of the result\n"
    "table that the reports need to a database made before them.\n"
    "\n"
    "CONNECTION  sqlite:FILE (relative to the current directory), an ODBC data\n"
    "            source name (esdmysql), \"dsn=NAME;\" or a full ODBC string\n"
    "            (\"DRIVER=...;SERVER=...;DATABASE=...;\")\n"
    "options:\n"
    "  --user U        database login\n"
    "  --password P    its password (or set KELVANE_DB_PASSWORD)\n"
    "  --admin         the employee-administration tables instead of the reader's\n"
    "  --demo          load the demo data (only into tables made by this run)\n"
    "  --replace       drop the schema's tables first (their rows are lost)\n"
    "  --dialect D     mysql, mssql or sqlite (default: from CONNECTION)\n"
    "  --help, --version\n";

// Returns 2 so that a caller can write "return usage(...)" and a script can tell a wrong command
// line from a failed database operation, which exits with 1. The problem and the usage text both
// go to stderr, which keeps stdout for results.
int usage(const QString& problem) {
    std::fprintf(stderr, "kelvane-db: %s\n\n%s", qPrintable(problem), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    kelvane::IgnoreFileSizeSignal();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Has to come before the argument count check: a lone --help is fewer than two arguments and
    // would otherwise end as a usage error with status 2.
    if (AnswerHelpOrVersion(args, {.help = QString::fromLatin1(kUsage), .shortHelp = true})) return 0;
    if (args.size() < 2 || (args[0] != QLatin1String("init") && args[0] != QLatin1String("index")))
        return usage(QStringLiteral("expected: init CONNECTION or index CONNECTION"));
    const bool indexOnly = args[0] == QLatin1String("index");

    QString connection = args[1];
    // The environment only supplies the starting value; a --password option met in the loop below
    // overwrites it.
    QString user, password = qEnvironmentVariable("KELVANE_DB_PASSWORD");
    bool admin = false, demo = false, replace = false;
    // Guessed before the options are read, so that a --dialect after CONNECTION replaces the
    // guess.
    SchemaDialect dialect = GuessSchemaDialect(connection);
    for (int i = 2; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the argument after the current option and moves i onto it, so the loop does not
        // read the value as an option. The value is taken as it stands: "--user --demo" sets the
        // user to "--demo" and loads no demo data. At the end of the list it returns false and
        // leaves *out alone.
        auto value = [&](QString* out) {
            if (i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        QString text;
        // With index, these three options match nothing and fall through to the unknown argument
        // error, rather than being accepted without effect.
        if (!indexOnly && a == QLatin1String("--admin")) admin = true;
        else if (!indexOnly && a == QLatin1String("--demo")) demo = true;
        else if (!indexOnly && a == QLatin1String("--replace")) replace = true;
        else if (a == QLatin1String("--user")) { if (!value(&user)) return usage(QStringLiteral("--user needs a value")); }
        else if (a == QLatin1String("--password")) { if (!value(&password)) return usage(QStringLiteral("--password needs a value")); }
        else if (a == QLatin1String("--dialect")) {
            if (!value(&text) || !ParseSchemaDialect(text, &dialect))
                return usage(QStringLiteral("--dialect takes mysql, mssql or sqlite"));
        } else {
            return usage(QStringLiteral("unknown argument \"%1\"").arg(a));
        }
    }

    DbConnection db;
    if (DbError e = db.Open(connection, user, password, QDir::currentPath())) {
        // A full connection string can carry a password, so it is printed only in its redacted
        // form.
        std::fprintf(stderr, "kelvane-db: cannot open %s: %s\n", qPrintable(RedactConnectionString(connection)),
                     qPrintable(e.Text()));
        return 1;
    }
    auto list = [](const char* what, const QStringList& names) {
        if (!names.isEmpty()) std::printf("%s: %s\n", what, qPrintable(names.join(QStringLiteral(", "))));
    };
    // Returns the exit status 1 for the caller to pass on. At most 200 characters of the statement
    // are shown, and an empty statement prints no second line.
    auto failed = [](const DbError& e, const QString& statement) {
        // Our own refusals carry no driver number.
        const QString text = e.number == -1 ? e.description : e.Text();
        std::fprintf(stderr, "kelvane-db: %s\n", qPrintable(text));
        if (!statement.isEmpty()) std::fprintf(stderr, "kelvane-db: statement: %s\n", qPrintable(statement.left(200)));
        return 1;
    };
    if (indexOnly) {
        const IndexReport r = AddResultIndexes(db, dialect);
        // Both lists come before the error check, so after a failure midway the user still sees
        // which indexes were made.
        list("created", r.created);
        list("kept", r.kept);
        if (r.error) return failed(r.error, r.failedStatement);
        std::printf("%s has the result indexes\n", qPrintable(RedactConnectionString(connection)));
        return 0;
    }
    const InitReport r = InitSchema(db, dialect, admin ? SchemaSet::Admin : SchemaSet::Reader, demo, replace);
    // Printed even when the run failed: the report then holds what was dropped and created up to
    // the failing statement.
    list("dropped", r.dropped);
    list("created", r.created);
    list("kept", r.kept);
    if (r.demoRows) std::printf("demo rows: %d\n", r.demoRows);
    if (r.error) return failed(r.error, r.failedStatement);
    std::printf("%s is ready\n", qPrintable(RedactConnectionString(connection)));
    return 0;
}
