// The connection code on SQLite and MariaDB: dialects, ODBC names, queries,
// errors as values.
#include "platform/database.h"
#include "platform/dialect.h"
#include "support/qtprint.h"
#include "support/testdb.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {

// All four functions work from the connection string's text alone, so no database is needed. A
// string that matches neither server still gets SELECT sysdate(), as "ESDs" does; the one row with
// an empty statement is the sqlite: one.
TEST(Dialect, FlagsFromTheConnectionString) {
    struct Case { const char* cs; bool sqlServer, mySql, qan; const char* serverTime; };
    // The rows differ by case on purpose: "dsn=esdmysql;" in lower case counts as MySQL, while
    // "dsn=esdmssql;" in lower case does not count as SQL Server. "ESDMSSQLQAN" sets two flags at
    // once. The blank after getdate() is part of the text compared.
    const Case cases[] = {
        {"dsn=esdmysql;", false, true, false, "SELECT sysdate()"},
        {"DSN=ESDMSSQL;", true, false, false, "SELECT getdate() "},
        {"dsn=esdmssql;", false, false, false, "SELECT sysdate()"},  // case-sensitive
        {"ESDMSSQLQAN", true, false, true, "SELECT getdate() "},
        {"ESDs", false, false, false, "SELECT sysdate()"},
        {"DRIVER={MySQL ODBC 8.0};SERVER=db1;", false, true, false, "SELECT sysdate()"},
        {"sqlite:esd.db", false, false, false, ""},
    };
    for (const Case& c : cases) {
        const QString cs = QString::fromLatin1(c.cs);
        EXPECT_EQ(DialectIsSqlServer(cs), c.sqlServer) << c.cs;
        EXPECT_EQ(DialectIsMySql(cs), c.mySql) << c.cs;
        EXPECT_EQ(UsesQanTable(cs), c.qan) << c.cs;
        EXPECT_EQ(ServerTimeStatement(cs), QString::fromLatin1(c.serverTime)) << c.cs;
    }
}

TEST(OdbcName, ReachesTheDriverManagerIntact) {
    // QODBC puts "DSN=" in front of what holds neither DRIVER= nor SERVER=
    // (and Qt 6.8 quotes it whole): a data source goes with an empty DRIVER.
    struct Case { const char* cs; const char* user; const char* password; const char* handed; };
    // A name given last is moved to the front, and an existing semicolon is not doubled in the
    // data source rows. An empty user or password adds no UID or PWD. The password p;w} needs
    // braces because of its semicolon, and its own brace is doubled inside them: {p;w}} and then
    // the closing } give {p;w}}}.
    const Case cases[] = {
        {"dsn=esdmysql;", "", "", "DSN=esdmysql;DRIVER="},
        {"DSN=ESDs;DATABASE=esd", "", "", "DSN=ESDs;DATABASE=esd;DRIVER="},
        {"DATABASE=esd;DSN=ESDs", "", "", "DSN=ESDs;DATABASE=esd;DRIVER="},
        {"ESDs;DATABASE=esd", "", "", "DSN=ESDs;DATABASE=esd;DRIVER="},
        {"ESDs", "u", "p", "DSN=ESDs;DRIVER=;UID=u;PWD=p"},
        {"ESDs", "u", "p;w}", "DSN=ESDs;DRIVER=;UID=u;PWD={p;w}}}"},
        {"DRIVER=MariaDB;SERVER=h;", "u", "", "DRIVER=MariaDB;SERVER=h;;UID=u"},
        {"FILEDSN=site.dsn", "", "", "FILEDSN=site.dsn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cs);
        EXPECT_EQ(DbConnection::OdbcDatabaseName(QString::fromLatin1(c.cs), QString::fromLatin1(c.user),
                                                 QString::fromLatin1(c.password)),
                  QString::fromLatin1(c.handed));
    }
}

TEST(OdbcName, PasswordsAreRedactedInMessages) {
    // Only the value is replaced, so the message still shows which driver, user and database were
    // meant.
    EXPECT_EQ(RedactConnectionString(QStringLiteral("DRIVER=x;UID=a;PWD=secret;DATABASE=d")),
              QStringLiteral("DRIVER=x;UID=a;PWD=***;DATABASE=d"));
    // The keyword is found in either case and keeps its spelling. The braced value must be taken
    // up to its closing brace: stopping at the first semicolon would leave cret} in the message.
    EXPECT_EQ(RedactConnectionString(QStringLiteral("DSN=x;pwd={se;cret}")), QStringLiteral("DSN=x;pwd=***"));
}

// The data sources of the test server's odbc.ini, named each way a site
// names one, through the real driver manager and MariaDB driver.
TEST(OdbcName, DataSourcesOpenByEveryName) {
    const QString problem = PrepareMariaDbEnvironment();
    ASSERT_TRUE(problem.isEmpty()) << qPrintable(problem);
    // A null failure means the row must connect; otherwise it is a text the error's description
    // must contain.
    struct Case { const char* cs; const char* user; const char* password; const char* failure; };
    const Case cases[] = {
        // The default source keeps its login in odbc.ini.
        {"esdmysql", "", "", nullptr},
        {"dsn=esdmysql;", "", "", nullptr},
        {"ESDs", "kelvane", "kelvane", nullptr},
        {"esds", "kelvane", "kelvane", nullptr},
        {"DSN=ESDs;", "kelvane", "kelvane", nullptr},
        {"ESDs;DATABASE=esd", "kelvane", "kelvane", nullptr},
        // The login reaches the server: a wrong password is refused there,
        // and the refusal does not repeat it.
        {"ESDs", "kelvane", "wrong;pass", "Access denied"},
        {"nosuch", "kelvane", "kelvane", "Data source name not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cs);
        // A new connection for each row, so that no session or login carries over from the row
        // before.
        DbConnection connection;
        const DbError e = connection.Open(QString::fromLatin1(c.cs), QString::fromLatin1(c.user),
                                          QString::fromLatin1(c.password));
        if (c.failure) {
            EXPECT_TRUE(e);
            EXPECT_TRUE(e.description.contains(QLatin1String(c.failure))) << qPrintable(e.Text());
            // "wrong" is the start of the refused password, so finding it here would mean the
            // password leaked into the message.
            EXPECT_FALSE(e.description.contains(QLatin1String("wrong"))) << qPrintable(e.Text());
            continue;
        }
        ASSERT_FALSE(e) << qPrintable(e.Text());
        DbCursor cursor;
        // Opening alone does not show where the session landed. Most rows name no database, so
        // "esd" has to come from the data source itself.
        ASSERT_FALSE(connection.Query(QStringLiteral("SELECT DATABASE()"), {}, cursor));
        ASSERT_TRUE(cursor.Next());
        EXPECT_EQ(cursor.Value(0).value.toString(), QStringLiteral("esd"));
    }
}

// Each TEST_P below runs once for each backend, on a database made for that run.
class DatabaseTest : public ::testing::TestWithParam<Backend> {
protected:
    // Done here and not in a constructor because ASSERT_TRUE returns from a void function; a fatal
    // failure in SetUp also keeps the test body from running.
    void SetUp() override {
        db = std::make_unique<FreshDatabase>(GetParam());
        ASSERT_TRUE(db->Error().isEmpty()) << qPrintable(db->Error());
    }
    // Outlives the connections and cursors of a test, which are locals of its body and are gone
    // before the fixture is destroyed.
    std::unique_ptr<FreshDatabase> db;
};

TEST_P(DatabaseTest, QueryWalksRowsAndSeesNulls) {
    const TestDatabase& info = db->Info();
    DbConnection c;
    ASSERT_FALSE(c.Open(info.connectionString, info.user, info.password));
    DbCursor cursor;
    ASSERT_FALSE(c.Query(QStringLiteral("SELECT card_no, shift, WSLO, department FROM employee WHERE emp_id = ?"),
                         {QStringLiteral("E100004")}, cursor));
    DbError e;
    ASSERT_TRUE(cursor.Next(&e)) << qPrintable(e.Text());
    // Selected as card_no and asked for as CARD_NO: column names are looked up without regard to
    // case.
    EXPECT_EQ(cursor.Value(QStringLiteral("CARD_NO")).value.toString(), QStringLiteral("100004"));
    EXPECT_TRUE(cursor.Value(QStringLiteral("shift")).value.isNull());
    EXPECT_TRUE(cursor.Value(2).value.isNull());
    // An unknown name and an index past the four selected columns give the same error number,
    // carried in the returned value.
    EXPECT_EQ(cursor.Value(QStringLiteral("nosuch")).error.number, 3265);
    EXPECT_EQ(cursor.Value(9).error.number, 3265);
    // Next returns false at the end of the rows; the unset error is what tells that end from a
    // failed read.
    EXPECT_FALSE(cursor.Next(&e));
    EXPECT_FALSE(e);

    // Empty texts stay empty, numbers arrive as numbers.
    ASSERT_FALSE(c.Query(QStringLiteral("SELECT shift, WSLO FROM employee WHERE card_no = ?"),
                         {QStringLiteral("100001")}, cursor));
    ASSERT_TRUE(cursor.Next());
    // 0.5 is exact in binary, so comparing for equality is sound here.
    EXPECT_EQ(cursor.Value(1).value.toDouble(), 0.5);
    ASSERT_FALSE(c.Query(QStringLiteral("SELECT shift FROM employee WHERE card_no = ?"), {QStringLiteral("100002")}, cursor));
    ASSERT_TRUE(cursor.Next());
    // Checked apart from the text, because toString() of a null value is empty too and would pass
    // the next line.
    EXPECT_FALSE(cursor.Value(0).value.isNull());
    EXPECT_EQ(cursor.Value(0).value.toString(), QString());
}

// A site may change a table's columns while a reader runs; a statement
// for all columns sees the table as it is now. The engine tells its clock
// and how it compares keys.
TEST_P(DatabaseTest, AllColumnsOfATableChangedMeanwhile) {
    const TestDatabase& info = db->Info();
    DbConnection c;
    ASSERT_FALSE(c.Open(info.connectionString, info.user, info.password));
    // The same text is run before and after the change, so columns remembered from the first run
    // would show up.
    const QString all = QStringLiteral("SELECT * FROM turnstilelist WHERE stnno = ?");
    DbCursor cursor;
    ASSERT_FALSE(c.Query(all, {QStringLiteral("EXIT01")}, cursor));
    ASSERT_TRUE(cursor.Next());
    EXPECT_EQ(cursor.Value(QStringLiteral("function")).value.toString().toUpper(), QStringLiteral("EXIT"));
    // An open result can hold a lock on the table, which would make the DROP below fail or wait.
    cursor.Close();
    db->Exec(QStringLiteral("DROP TABLE turnstilelist"));
    db->Exec(QStringLiteral("CREATE TABLE turnstilelist (stnno VARCHAR(20) NOT NULL)"));
    db->Exec(QStringLiteral("INSERT INTO turnstilelist VALUES ('EXIT01')"));
    // Repeated, so that a run following a good one on the new table is tested as well as the first
    // after the change.
    for (int i = 0; i < 3; ++i) {
        { const DbError e = c.Query(all, {QStringLiteral("EXIT01")}, cursor); ASSERT_FALSE(e) << qPrintable(e.Text()); }
        ASSERT_TRUE(cursor.Next());
        EXPECT_EQ(cursor.Value(QStringLiteral("stnno")).value.toString(), QStringLiteral("EXIT01"));
        EXPECT_EQ(cursor.Value(QStringLiteral("function")).error.number, 3265);
    }

    const bool server = GetParam() == Backend::MariaDb;
    EXPECT_EQ(c.ServerClockColumn(), server ? QStringLiteral("sysdate()") : QString());
    // MariaDB compares keys without regard to case, SQLite with it.
    EXPECT_EQ(c.KeysIgnoreCase(), server);
}

TEST_P(DatabaseTest, ErrorsComeBackAsValues) {
    const TestDatabase& info = db->Info();
    DbConnection c;
    ASSERT_FALSE(c.Open(info.connectionString, info.user, info.password));
    DbCursor cursor;
    const DbError e = c.Query(QStringLiteral("SELECT * FROM no_such_table"), {}, cursor);
    EXPECT_TRUE(e);
    EXPECT_NE(e.number, 0);
    EXPECT_FALSE(e.description.isEmpty());
    EXPECT_TRUE(e.Text().startsWith(QString::number(e.number) + QStringLiteral(": ")));
    // A failed query leaves the cursor closed, with no rows from anything earlier to read by
    // mistake.
    EXPECT_FALSE(cursor.IsOpen());
    EXPECT_TRUE(c.Execute(QStringLiteral("INSERT INTO nowhere VALUES (1)")));
}

TEST_P(DatabaseTest, AppendRowAndExecute) {
    const TestDatabase& info = db->Info();
    DbConnection c;
    ASSERT_FALSE(c.Open(info.connectionString, info.user, info.password));
    // The quote in O'Neil must arrive as data and not end a literal; the empty QVariant stands for
    // a column without a value.
    ASSERT_FALSE(c.AppendRow(QStringLiteral("turnstilelist"),
                             {{QStringLiteral("stnno"), QStringLiteral("O'Neil")}, {QStringLiteral("function"), QVariant()}}));
    DbCursor cursor;
    ASSERT_FALSE(c.Query(QStringLiteral("SELECT stnno FROM turnstilelist WHERE stnno = ?"), {QStringLiteral("O'Neil")}, cursor));
    ASSERT_TRUE(cursor.Next());
    // The cursor is still on its row here, so the delete also has to work beside an open result.
    ASSERT_FALSE(c.Execute(QStringLiteral("DELETE FROM turnstilelist WHERE stnno = ?"), {QStringLiteral("O'Neil")}));
    ASSERT_FALSE(c.Query(QStringLiteral("SELECT stnno FROM turnstilelist WHERE stnno = ?"), {QStringLiteral("O'Neil")}, cursor));
    EXPECT_FALSE(cursor.Next());
}

// A probe's failure tells what the database lacks: the session stays good,
// where another statement's failure makes it stale.
TEST_P(DatabaseTest, AProbeThatFailsLeavesTheSessionGood) {
    const TestDatabase& info = db->Info();
    DbConnection c;
    ASSERT_FALSE(c.Open(info.connectionString, info.user, info.password));
    // 1 = 0 matches no row: the probe asks whether the table can be read, and finding nothing
    // counts as success.
    EXPECT_FALSE(c.Probe(QStringLiteral("SELECT 1 FROM employee WHERE 1 = 0")));
    EXPECT_TRUE(c.Probe(QStringLiteral("SELECT 1 FROM no_such_table WHERE 1 = 0")));
    EXPECT_FALSE(c.Stale());
    EXPECT_FALSE(c.Broken());
    DbCursor cursor;
    // The same missing table as in the failed probe, so the call used is what makes the
    // difference.
    EXPECT_TRUE(c.Query(QStringLiteral("SELECT 1 FROM no_such_table"), {}, cursor));
    EXPECT_TRUE(c.Stale());
}

// The backend's name ends each test's name in place of an index.
INSTANTIATE_TEST_SUITE_P(Backends, DatabaseTest, ::testing::Values(Backend::Sqlite, Backend::MariaDb),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

// A connection's own time-out bounds its waits whatever the program's; a
// connection without one keeps the program's.
TEST(DbTimeout, AConnectionsOwnBoundsItsWaits) {
    FreshDatabase db(Backend::Sqlite);
    ASSERT_TRUE(db.Error().isEmpty()) << qPrintable(db.Error());
    // The program's time-out is shared by all tests in the process. The old value is read when
    // this object is made, so it must come before the change below, and the destructor puts it
    // back even when an ASSERT leaves early.
    struct Restore {
        int ms = DbConnection::TimeoutMs();
        ~Restore() { DbConnection::SetTimeoutMs(ms); }
    } restore;
    DbConnection::SetTimeoutMs(60000);
    // Declared after db, so these close before the database goes away.
    DbConnection holder, quick, plain;
    quick.SetConnectionTimeoutMs(300);
    EXPECT_EQ(plain.ConnectionTimeoutMs(), 60000);
    EXPECT_EQ(quick.ConnectionTimeoutMs(), 300);
    for (DbConnection* c : {&holder, &quick}) ASSERT_FALSE(c->Open(db.Info().connectionString, {}, {}));
    // The file's one writer is the holder: the other waits for it.
    ASSERT_FALSE(holder.Execute(QStringLiteral("BEGIN EXCLUSIVE")));
    QElapsedTimer clock;
    clock.start();
    const DbError e = quick.Execute(QStringLiteral("INSERT INTO turnstilelist (stnno) VALUES ('X1')"));
    // A wait for a lock that runs out is reported as unreachable, not as an ordinary statement
    // error.
    EXPECT_TRUE(e.Unreachable()) << qPrintable(e.Text());
    // Given up long before the program's minute.
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_FALSE(holder.Execute(QStringLiteral("ROLLBACK")));
}

}  // namespace
