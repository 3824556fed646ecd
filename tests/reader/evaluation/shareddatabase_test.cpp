// The reader's one connection: opened once, the server's clock, every form of a
// data source and what a failure to open says.
#include "platform/database.h"
#include "platform/dialect.h"
#include "reader/evaluation/shareddatabase.h"

#include "support/fixedclock.h"
#include "support/testdb.h"

#include <QSqlDatabase>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {


// Each test runs once per backend on a database of its own. A failed assertion in SetUp keeps the
// test body from running, so the bodies can use db without checking it.
class SharedDatabaseTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        db = std::make_unique<FreshDatabase>(GetParam());
        ASSERT_TRUE(db->Error().isEmpty()) << qPrintable(db->Error());
    }
    std::unique_ptr<FreshDatabase> db;
};

TEST_P(SharedDatabaseTest, ConnectTwiceLeavesOneConnection) {
    const TestDatabase& info = db->Info();
    SharedDatabase shared(info.connectionString, info.user, info.password);
    // Counted after construction and before the first connect, so the difference below is what the
    // two ConnectDatabase calls add together.
    const int before = QSqlDatabase::connectionNames().size();
    // A DbError converts to true when it holds an error, hence the negated assertions on calls
    // that should succeed.
    ASSERT_FALSE(shared.ConnectDatabase());
    ASSERT_FALSE(shared.ConnectDatabase());
    EXPECT_EQ(QSqlDatabase::connectionNames().size(), before + 1);
    EXPECT_EQ(shared.ConnectionString(), info.connectionString);
    if (GetParam() == Backend::MariaDb) {
        DbCursor cursor;
        // Qt's list of names shows only this process's view; the server's process list also
        // reveals a second session opened under the same name.
        ASSERT_FALSE(db->Connection().Query(
            QStringLiteral("SELECT COUNT(*) FROM information_schema.processlist WHERE db = 'esd'"), {}, cursor));
        ASSERT_TRUE(cursor.Next());
        EXPECT_EQ(cursor.Value(0).value.toInt(), 2);  // ours and the set-up connection
    }
}

TEST_P(SharedDatabaseTest, ServerTime) {
    const TestDatabase& info = db->Info();
    SharedDatabase shared(info.connectionString, info.user, info.password);
    ASSERT_FALSE(shared.ConnectDatabase());
    const auto t = shared.GetServerTime();
    ASSERT_TRUE(t.Ok()) << qPrintable(t.error.Text());
    // The server reads its own clock a moment before this one is read, so a few seconds either way
    // are accepted. The milliseconds are checked separately because the result is in whole
    // seconds.
    EXPECT_LE(std::abs(t.value.secsTo(QDateTime::currentDateTime())), 5);
    EXPECT_EQ(t.value.time().msec(), 0);
    if (GetParam() == Backend::Sqlite) {
        // SQLite has no server, so its time follows the process clock and a fixed clock shows
        // through exactly. MariaDB is left out because its server keeps its own time.
        FixedClock clock(MakeDateTime(2018, 3, 5, 14, 7, 9));
        EXPECT_EQ(shared.GetServerTime().value, MakeDateTime(2018, 3, 5, 14, 7, 9));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, SharedDatabaseTest, ::testing::Values(Backend::Sqlite, Backend::MariaDb),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

class MariaDbSources : public ::testing::Test {
protected:
    // The preparation reports a problem as text, and any text stops the test here, before a
    // database is built.
    void SetUp() override {
        const QString problem = PrepareMariaDbEnvironment();
        ASSERT_TRUE(problem.isEmpty()) << qPrintable(problem);
        db = std::make_unique<FreshDatabase>(Backend::MariaDb);
        ASSERT_TRUE(db->Error().isEmpty()) << qPrintable(db->Error());
    }
    std::unique_ptr<FreshDatabase> db;
};

TEST_F(MariaDbSources, EveryFormOfTheDataSourceOpens) {
    const QString port = qEnvironmentVariable("KELVANE_TEST_MARIADB_PORT");
    struct Case { QString dsn, user, password; };
    // The forms are nothing at all, a bare source name, a DSN entry in either case, and a full
    // driver string that needs no configured source.
    const Case cases[] = {
        {QString(), {}, {}},  // no -dsn: the default "dsn=esdmysql;" without a login
        {QStringLiteral("dsn=esdmysql;"), {}, {}},
        {QStringLiteral("ESDs"), QStringLiteral("kelvane"), QStringLiteral("kelvane")},
        {QStringLiteral("DSN=ESDs;"), QStringLiteral("kelvane"), QStringLiteral("kelvane")},
        {QStringLiteral("DRIVER=MariaDB;SERVER=127.0.0.1;PORT=%1;DATABASE=esd;").arg(port),
         QStringLiteral("kelvane"), QStringLiteral("kelvane")},
    };
    for (const Case& c : cases) {
        SharedDatabase shared(c.dsn, c.user, c.password);
        const DbError e = shared.ConnectDatabase();
        EXPECT_FALSE(e) << qPrintable(c.dsn) << ": " << qPrintable(e.Text());
        DbCursor cursor;
        // COUNT(*) gives one row even for an empty table, so a row here shows that the session
        // reached the schema and not that employees exist.
        EXPECT_FALSE(shared.Connection().Query(QStringLiteral("SELECT COUNT(*) FROM employee"), {}, cursor));
        EXPECT_TRUE(cursor.Next()) << qPrintable(c.dsn);
    }
}

// One source exists but refuses the login, the other is not configured. Both must come back as an
// error with a number and a description.
TEST_F(MariaDbSources, OpenFailuresCarryTheDriversError) {
    struct Case { QString dsn, user, password; };
    const Case cases[] = {
        {QStringLiteral("ESDs"), QStringLiteral("kelvane"), QStringLiteral("wrong")},
        {QStringLiteral("dsn=nosuchsource;"), {}, {}},
    };
    for (const Case& c : cases) {
        SharedDatabase shared(c.dsn, c.user, c.password);
        const DbError e = shared.ConnectDatabase();
        EXPECT_TRUE(e) << qPrintable(c.dsn);
        EXPECT_NE(e.number, 0);
        EXPECT_FALSE(e.description.isEmpty());
        // Only the first case has a password to leak; it must stay out of text that can end up in
        // a log or on screen.
        EXPECT_FALSE(e.Text().contains(QStringLiteral("wrong"))) << "password in error text";
    }
}

}  // namespace
