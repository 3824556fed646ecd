// kelvane-bareclient: the statements the reader sends for one entry test
// (a found card, no stored time: the employee with the server's clock, the
// department, the row; the site-wide rows every 4 s), run by a bare client
// on the same connection code, as fast as they go. The yardstick for the
// reader's own cost per test.
#include "common/dailylog.h"
#include "platform/database.h"
#include "platform/dialect.h"
#include "reader/evaluation/employee.h"
#include "reader/evaluation/shareddatabase.h"
#include "reader/evaluation/siterules.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace kelvane;

namespace {

// A statement and every column of its first row, as a look-up reads them.
bool readFirstRow(DbConnection& db, const QString& sql, const QVariantList& params) {
    // A statement with no rows still counts as success; only a query error gives false.
    DbCursor c;
    if (DbError e = db.Query(sql, params, c)) {
        std::fprintf(stderr, "kelvane-bareclient: %s in %s\n", qPrintable(e.Text()), qPrintable(sql));
        return false;
    }
    // No column count is asked for: the loop runs until Value reports that it is not Ok. The
    // values are dropped, since only the cost of fetching them matters here.
    if (c.Next())
        for (int i = 0; c.Value(i).Ok(); ++i) {
        }
    return true;
}

}  // namespace

// Exit status 2 means bad arguments, 1 a failed connection or statement, 0 that all tests ran. The
// first failing statement ends the run, so no average is printed over a partial one.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Takes the argument after the first occurrence of the name. A name that is missing or stands
    // last gives the fallback.
    auto option = [&](const char* name, const QString& fallback = {}) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    };
    const QString dsn = option("--dsn"), user = option("--user"), password = option("--password");
    const QString base = option("--base", QDir::currentPath());
    // toInt gives 0 for text that is no number, so "--tests abc" fails the check below and prints
    // the usage.
    const int tests = option("--tests", QStringLiteral("500")).toInt();
    if (dsn.isEmpty() || tests <= 0) {
        std::fputs("usage: kelvane-bareclient --dsn SOURCE [--user U --password P] [--base DIR] [--tests N]\n", stderr);
        return 2;
    }
    SharedDatabase shared(dsn, user, password, base);
    if (DbError e = shared.ConnectDatabase()) {
        std::fprintf(stderr, "kelvane-bareclient: %s\n", qPrintable(e.Text()));
        return 1;
    }
    DbConnection& db = shared.Connection();
    // Declared before the logs so that it outlives them: locals are destroyed in reverse order,
    // and this one removes its directory with all that is in it.
    QTemporaryDir logDir;
    DailyLogs logs(logDir.path());
    // Only for the statement texts, with the reference build's options.
    EmployeeLookup texts(shared, logs, {},
                         {.inactiveFilter = true, .qanTable = true, .failures = LookupFailures::ErrorState}, 1);
    const QString cs = db.ConnectionString();
    // With a clock column the employee statement brings the server's time along. Without one,
    // serverTime holds a separate statement that is sent in each test.
    const QString clock = db.ServerClockColumn();
    const QString serverTime = clock.isEmpty() ? ServerTimeStatement(cs) : QString();

    // siteRows is not started here, so it is invalid in the first pass and the site-wide rows are
    // sent at once, whatever the interval.
    QElapsedTimer elapsed, siteRows;
    elapsed.start();
    for (int i = 0; i < tests; ++i) {
        bool ok = true;
        if (!siteRows.isValid() || siteRows.hasExpired(EmployeeLookup::kSiteRowsMs)) {
            ok = readFirstRow(db, texts.DefaultLimitsStatement(cs), {}) &&
                 readFirstRow(db, ExitStations::ListStatement(), {});
            // Started after both statements, so the interval runs from their end. A failure
            // restarts it too, but the pass then ends the program.
            siteRows.start();
        }
        ok = ok && readFirstRow(db, texts.EmployeeStatement(cs, clock), {QStringLiteral("173644")}) &&
             readFirstRow(db, EmployeeLookup::DepartmentStatement(), {QStringLiteral("WH")});
        if (ok && !serverTime.isEmpty()) ok = readFirstRow(db, serverTime, {});
        // The values are constants: each pass hands AppendRow the same row, id included, so the
        // default run does so 500 times. Nothing in this program removes the rows again.
        const ColumnValues row{
            {QStringLiteral("timedate"), QStringLiteral("2026-12-13 07:30:00.567")},
            {QStringLiteral("id"), qint64(261213073000500)},
            {QStringLiteral("cardno"), QStringLiteral("173644")},
            {QStringLiteral("emp_id"), QStringLiteral("E173644")},
            {QStringLiteral("emp_name"), QStringLiteral("Anna Keller")},
            {QStringLiteral("dept_id"), QStringLiteral("WH")},
            {QStringLiteral("sup_id"), QStringLiteral("SUP10")},
            {QStringLiteral("sup_name"), QStringLiteral("Helga Stein")},
            {QStringLiteral("RF"), QStringLiteral("P")},
            {QStringLiteral("LF"), QStringLiteral("P")},
            {QStringLiteral("WS"), QStringLiteral("P")},
            {QStringLiteral("test_date"), QDate(2026, 12, 13)},
            {QStringLiteral("shift"), QStringLiteral("A")},
            {QStringLiteral("jobtitle"), QStringLiteral("Operator")},
            {QStringLiteral("dept_desc"), QStringLiteral("Warehouse")},
            {QStringLiteral("result"), QStringLiteral("Pass")},
            {QStringLiteral("stnNo"), QStringLiteral("LD001")},
            {QStringLiteral("wsval"), 5.0},
            {QStringLiteral("lfval"), 8.0},
            {QStringLiteral("rfval"), 4.1},
            {QStringLiteral("WSLo"), 0.75},
            {QStringLiteral("WSHi"), 10.0},
            {QStringLiteral("SHLo"), 0.75},
            {QStringLiteral("SHHi"), 35.0}};
        if (ok) {
            if (DbError e = db.AppendRow(QStringLiteral("ESDResult"), row)) {
                std::fprintf(stderr, "kelvane-bareclient: %s in the row\n", qPrintable(e.Text()));
                ok = false;
            }
        }
        if (!ok) return 1;
    }
    // Nanoseconds to microseconds, then per test: 500 tests in one second are 1e9 / 1e3 / 500 =
    // 2000 us. The site-wide rows are part of this time but not of the statement count printed
    // below, which is employee, department and row, plus the separate server time if there is one.
    const double perTest = elapsed.nsecsElapsed() / 1e3 / tests;
    std::printf("statements per test %d, per test %.0f us\n", serverTime.isEmpty() ? 3 : 4, perTest);
    return 0;
}
