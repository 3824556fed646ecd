/*
 * Tests the database set-up tool from both sides: the script splitting and schema statements by
 * direct calls, the tool itself as a child process judged by exit code and output. The look-up
 * tests then open what the tool made with the reader's own SharedDatabase and EmployeeLookup, so a
 * schema that the tool accepts but the reader cannot use fails here. The MariaDB parts need the
 * private test server's environment in place before the tool starts.
 */
#include "tools/dbsetup/schema.h"

#include "support/reference.h"

#include "reader/evaluation/employee.h"
#include "reader/evaluation/shareddatabase.h"
#include "support/testdb.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {

struct ToolRun {
    int code;
    QString out, err;
};

// Relative names such as sqlite:demo.db resolve against dir, which keeps the files in the test's
// temporary directory. A crash is reported as -1, apart from the tool's own exit codes.
ToolRun Tool(const QStringList& args, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral(KELVANE_DB_TOOL), args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()), QString::fromLocal8Bit(p.readAllStandardError())};
}

TEST(SqlScript, SplitsAtLineEnds) {
    const QStringList s = SplitSqlScript(QStringLiteral(
        "-- comment; with semicolon\n"
        "CREATE TABLE a (\n  x INT -- inline\n);\n"
        "\n"
        "INSERT INTO a VALUES ('x;y');\n"
        "INSERT INTO a VALUES (2)"));
    // Three statements: the semicolons inside the comment and inside 'x;y' stand mid-line and must
    // not split, and the last statement counts although no semicolon ends it.
    ASSERT_EQ(s.size(), 3);
    EXPECT_TRUE(s[0].startsWith(QStringLiteral("CREATE TABLE a (")));
    EXPECT_EQ(s[1], QStringLiteral("INSERT INTO a VALUES ('x;y')"));
    EXPECT_EQ(StatementTable(s[0]), QStringLiteral("a"));
    // For an index the table after ON is wanted, not the index's own name.
    EXPECT_EQ(StatementTable(QStringLiteral("CREATE INDEX ix ON ESDResult (emp_id)")), QStringLiteral("ESDResult"));
}

TEST(SqlScript, EveryDialectHasEverySet) {
    // Three dialects, two sets, with and without demo rows: 12 combinations, none of which may
    // come back empty.
    for (SchemaDialect d : {SchemaDialect::MySql, SchemaDialect::SqlServer, SchemaDialect::Sqlite})
        for (SchemaSet set : {SchemaSet::Reader, SchemaSet::Admin})
            for (bool demo : {false, true}) EXPECT_FALSE(SchemaStatements(d, set, demo).isEmpty());
    // SQL Server's schema stays plain T-SQL.
    const QString mssql = SchemaStatements(SchemaDialect::SqlServer, SchemaSet::Reader, false).join(QLatin1Char('\n'));
    // ENGINE= and AUTO_INCREMENT are MySQL syntax that SQL Server does not accept.
    EXPECT_FALSE(mssql.contains(QStringLiteral("ENGINE=")));
    EXPECT_FALSE(mssql.contains(QStringLiteral("AUTO_INCREMENT")));
}

TEST(DbTool, FreshSqliteFileThenLookupThroughTheReader) {
    QTemporaryDir dir;
    const ToolRun first = Tool({QStringLiteral("init"), QStringLiteral("sqlite:demo.db"), QStringLiteral("--demo")}, dir.path());
    ASSERT_EQ(first.code, 0) << qPrintable(first.err);
    EXPECT_TRUE(first.out.contains(QStringLiteral("created: employee")));

    // A second run keeps what is there and refuses to load demo rows twice.
    const ToolRun again = Tool({QStringLiteral("init"), QStringLiteral("sqlite:demo.db"), QStringLiteral("--demo")}, dir.path());
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.out.contains(QStringLiteral("kept: employee")));
    EXPECT_TRUE(again.err.contains(QStringLiteral("exist already")));
    // Without --demo the same run over existing tables succeeds, which shows that the exit code 1
    // above came from the demo rows and not from the kept tables.
    const ToolRun plain = Tool({QStringLiteral("init"), QStringLiteral("sqlite:demo.db")}, dir.path());
    EXPECT_EQ(plain.code, 0) << qPrintable(plain.err);

    QTemporaryDir logDir;
    DailyLogs logs(logDir.path());
    // The tool found demo.db through its working directory; the reader runs in this process, so it
    // is given that directory to reach the same file.
    SharedDatabase db(QStringLiteral("sqlite:demo.db"), {}, {}, dir.path());
    // These calls report a failure as true, so ASSERT_FALSE means that the step worked.
    ASSERT_FALSE(db.ConnectDatabase());
    EmployeeLookup lookup(db, logs, {}, Reference().lookup, ReferenceSlots());
    ASSERT_FALSE(lookup.FindEmployee(QStringLiteral("173644"), 0));
    EXPECT_EQ(lookup.Record(0).emp_name, QStringLiteral("Anna Keller"));
    DbCursor c;
    ASSERT_FALSE(db.Connection().Query(QStringLiteral("SELECT COUNT(*) FROM employee"), {}, c));
    ASSERT_TRUE(c.Next());
    EXPECT_EQ(c.Value(0).value.toInt(), 18);  // not doubled by the refused second run
}

TEST(DbTool, MariaDbThroughOdbcThenLookup) {
    // Has to come first: it puts the server's variables into this process's environment, which the
    // tool inherits as a child and the reader's connection below uses directly.
    const QString problem = PrepareMariaDbEnvironment();
    ASSERT_TRUE(problem.isEmpty()) << qPrintable(problem);
    QTemporaryDir dir;
    const QStringList login{QStringLiteral("--user"), QStringLiteral("kelvane"), QStringLiteral("--password"),
                            QStringLiteral("kelvane")};
    // Other tests fill the same server, so tables may be there already; without --replace the demo
    // rows would be refused, as in the SQLite test above.
    const ToolRun r = Tool(QStringList{QStringLiteral("init"), QStringLiteral("ESDs"), QStringLiteral("--demo"),
                                   QStringLiteral("--replace")} + login, dir.path());
    ASSERT_EQ(r.code, 0) << qPrintable(r.err);
    EXPECT_FALSE(r.out.contains(QStringLiteral("kelvane --")));
    const ToolRun admin = Tool(QStringList{QStringLiteral("init"), QStringLiteral("esdadmin"), QStringLiteral("--admin"),
                                       QStringLiteral("--demo"), QStringLiteral("--replace")} + login, dir.path());
    ASSERT_EQ(admin.code, 0) << qPrintable(admin.err);
    EXPECT_TRUE(admin.out.contains(QStringLiteral("CRSixtyHours")));

    QTemporaryDir logDir;
    DailyLogs logs(logDir.path());
    SharedDatabase db({}, {}, {});  // the default data source
    ASSERT_FALSE(db.ConnectDatabase());
    EmployeeLookup lookup(db, logs, {}, Reference().lookup, ReferenceSlots());
    ASSERT_FALSE(lookup.FindEmployee(QStringLiteral("100001"), 0));
    EXPECT_EQ(lookup.Record(0).emp_name, QStringLiteral("Maximilian Oberhofer"));
}

// A site database made before the report indexes gets them from "index";
// a second run keeps them.
TEST(DbTool, IndexAddsTheResultIndexesToAnOlderDatabase) {
    for (Backend backend : {Backend::Sqlite, Backend::MariaDb}) {
        SCOPED_TRACE(BackendName(backend));
        // Built without demo rows, since only the indexes matter here.
        FreshDatabase db(backend, SchemaSet::Reader, false);
        ASSERT_TRUE(db.Error().isEmpty()) << qPrintable(db.Error());
        // Dropping three indexes turns the new schema into the older one. MariaDB wants the table
        // named in DROP INDEX, while SQLite takes the index name alone, so the second placeholder
        // is empty there.
        const bool sqlite = backend == Backend::Sqlite;
        for (const char* ix : {"ix_esdresult_timedate", "ix_esdresult_stn_time", "ix_esdresult_emp_time"})
            db.Exec(QStringLiteral("DROP INDEX %1%2").arg(QLatin1String(ix), sqlite ? QString() : QStringLiteral(" ON ESDResult")));
        QTemporaryDir dir;
        // On MariaDB the connection string in Info() comes without a login, so the tool gets the
        // ESDs source and the login as arguments instead.
        QStringList args{QStringLiteral("index"), sqlite ? db.Info().connectionString : QStringLiteral("ESDs")};
        if (!sqlite) args << QStringLiteral("--user") << QStringLiteral("kelvane") << QStringLiteral("--password") << QStringLiteral("kelvane");
        const ToolRun first = Tool(args, dir.path());
        ASSERT_EQ(first.code, 0) << qPrintable(first.err);
        // Matched as one string, so the order counts too: it is the order in which the tool lists
        // them, not that of the drops above.
        EXPECT_TRUE(first.out.contains(
            QStringLiteral("created: ix_esdresult_emp_time, ix_esdresult_timedate, ix_esdresult_stn_time")))
            << qPrintable(first.out);
        // This index was not dropped, so the tool must leave it alone while it adds the others.
        EXPECT_TRUE(first.out.contains(QStringLiteral("kept: ix_esdresult_id")));
        const ToolRun again = Tool(args, dir.path());
        ASSERT_EQ(again.code, 0) << qPrintable(again.err);
        EXPECT_FALSE(again.out.contains(QStringLiteral("created:")));
        // With nothing reported as created, the name can only appear among the indexes left in
        // place.
        EXPECT_TRUE(again.out.contains(QStringLiteral("ix_esdresult_stn_time")));
    }
    QTemporaryDir empty;
    // The directory is empty, so there is no table to index; the tool must say so and fail instead
    // of reporting success.
    const ToolRun none = Tool({QStringLiteral("index"), QStringLiteral("sqlite:none.db")}, empty.path());
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(none.err.contains(QStringLiteral("no ESDResult table")));
}

TEST(DbTool, BadArgumentsAndUnreachableDatabases) {
    QTemporaryDir dir;
    struct Case { QStringList args; int code; const char* says; };
    // Exit code 2 means that the arguments were turned down, 1 that they were accepted but the
    // database could not be opened.
    const Case cases[] = {
        {{}, 2, "expected: init CONNECTION"},
        {{QStringLiteral("init")}, 2, "expected: init CONNECTION"},
        {{QStringLiteral("init"), QStringLiteral("sqlite:x.db"), QStringLiteral("--bogus")}, 2, "unknown argument"},
        {{QStringLiteral("init"), QStringLiteral("sqlite:x.db"), QStringLiteral("--dialect"), QStringLiteral("oracle")}, 2, "--dialect"},
        {{QStringLiteral("init"), QStringLiteral("sqlite:no/such/dir/x.db")}, 1, "cannot open"},
        {{QStringLiteral("init"), QStringLiteral("dsn=nosuchsource;"), QStringLiteral("--password"), QStringLiteral("hunter2")}, 1, "cannot open"},
    };
    for (const Case& c : cases) {
        const ToolRun r = Tool(c.args, dir.path());
        EXPECT_EQ(r.code, c.code) << qPrintable(c.args.join(QLatin1Char(' ')));
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.says))) << qPrintable(r.err);
        // Only the last case passes this password, and its connection fails; the error text must
        // not repeat it.
        EXPECT_FALSE(r.err.contains(QStringLiteral("hunter2")));
    }
}

}  // namespace
