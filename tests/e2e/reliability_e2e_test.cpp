// The reader under faults: a database that stops, hangs or comes back,
// stations that come and go, garbage on the line.
#include "readerprocess.h"
#include "support/qtprint.h"

#include <QDir>
#include <QMap>
#include <QProcess>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

using namespace kelvane;

namespace {


int Rows(DbConnection& db, const QString& sql) {
    DbCursor c;
    DbError e;
    if ((e = db.Query(sql, {}, c)) || !c.Next(&e)) {
        ADD_FAILURE() << "cannot count: " << e.Text().toStdString() << " in " << sql.toStdString();
        return -1;
    }
    return c.Value(0).value.toInt();
}

// The server, with the demo rows, and the reader on its default source.
void StartOnPrivateMariaDb(ReaderProcess& reader, PrivateMariaDb& server) {
    ASSERT_TRUE(server.Start());
    server.Configure(reader);
    reader.WriteSettings(q("dsn=esdmysql;"));
    ASSERT_TRUE(reader.Start());
}

// Sends the record until a verdict comes instead of "Test Again"; how long that took.
qint64 UntilRecorded(TcpStation& station, const QByteArray& record, QByteArray* verdict, int limitMs = 15000) {
    QElapsedTimer clock;
    clock.start();
    do {
        station.Send(record);
        *verdict = station.Verdict();
        if (*verdict != "!Test Again\r") break;
        QThread::msleep(200);
    } while (clock.elapsed() < limitMs);
    return clock.elapsed();
}

// The database stops in mid-run: "Test Again"; tests are recorded again once it is back.
TEST(ReaderMariaDb, DatabaseStopsAndComesBack) {
    ReaderProcess reader;
    PrivateMariaDb server(reader.Path(q("mariadb")));
    ASSERT_NO_FATAL_FAILURE(StartOnPrivateMariaDb(reader, server));

    TcpStation station(reader.Port());
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    EXPECT_TRUE(IsVerdict(station.Verdict(), "Anna Keller    $pPQSW"));

    ASSERT_TRUE(server.Stop());
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    EXPECT_EQ(station.Verdict(), QByteArray("!Test Again\r"));
    EXPECT_TRUE(reader.Log(q("ErrCode")).contains("<< Result:173644")) << reader.Log(q("ErrCode")).constData();

    ASSERT_TRUE(server.Start());
    QByteArray verdict;
    EXPECT_LT(UntilRecorded(station, "Result:100001\r\n5.00 8.00 4.10 ESD01 #", &verdict), 5000);
    EXPECT_TRUE(IsVerdict(verdict, "Maximilian Ober$pPQSW")) << verdict.constData();
    EXPECT_EQ(Rows(server.Admin(), q("SELECT COUNT(*) FROM ESDResult")), 2);  // before the stop, and after it
}

// The server drops the reader's connection after it has been idle (its
// wait_timeout, met by every reader each morning): not an outage. The next
// test reopens the connection and is answered and recorded at once.
TEST(ReaderMariaDb, IdleConnectionClosedByTheServerIsReopened) {
    ReaderProcess reader;
    PrivateMariaDb server(reader.Path(q("mariadb")));
    ASSERT_TRUE(server.Start());
    server.Configure(reader);
    auto dropped = [&] {
        return Rows(server.Admin(),
                    q("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'ABORTED_CLIENTS'"));
    };
    const int droppedBefore = dropped();  // the test's own connection keeps the default time-out
    ASSERT_TRUE(server.AsRoot(q("SET GLOBAL wait_timeout = 2")));
    reader.WriteSettings(q("dsn=esdmysql;"));
    ASSERT_TRUE(reader.Start());
    TcpStation station(reader.Port());
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    ASSERT_TRUE(IsVerdict(station.Verdict(), "Anna Keller    $pPQSW"));

    QElapsedTimer clock;
    clock.start();
    while (dropped() <= droppedBefore && clock.elapsed() < 15000) QThread::msleep(100);
    ASSERT_GT(dropped(), droppedBefore) << "the server never dropped the idle connection";
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        station.Send("Result:100001\r\n5.00 8.00 4.10 ESD01 #");
        const QByteArray verdict = station.Verdict();
        EXPECT_TRUE(IsVerdict(verdict, "Maximilian Ober$pPQSW")) << verdict.constData();
    }
    EXPECT_EQ(Rows(server.Admin(), q("SELECT COUNT(*) FROM ESDResult")), 4) << reader.Log(q("ErrCode")).constData();
}

// A server that hung through one test is an old failure once it answers
// again: a test that comes after the probe interval is answered at once,
// not with the old failure.
TEST(ReaderMariaDb, OldFailureIsForgottenOnceTheServerAnswers) {
    ReaderProcess reader;
    PrivateMariaDb server(reader.Path(q("mariadb")));
    ASSERT_NO_FATAL_FAILURE(StartOnPrivateMariaDb(reader, server));
    TcpStation station(reader.Port());
    auto connections = [&] {
        return Rows(server.Admin(),
                    q("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'CONNECTIONS'"));
    };
    const int before = connections();  // the test's own connection stays open
    ASSERT_TRUE(server.Freeze());
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    EXPECT_EQ(station.Verdict(), QByteArray("!Test Again\r"));
    ASSERT_TRUE(server.Thaw());
    // The gate stands idle until the reader has been to the server again on
    // its own (a gate may stand idle for hours).
    QElapsedTimer clock;
    clock.start();
    while (connections() <= before && clock.elapsed() < 15000) QThread::msleep(50);
    ASSERT_GT(connections(), before) << "the reader never tried the server again";
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    const QByteArray verdict = station.Verdict();
    EXPECT_TRUE(IsVerdict(verdict, "Anna Keller    $pPQSW")) << verdict.constData();
}

// Under a file-size limit the write past it fails like a full disk and the
// reader goes on: every test is answered, the program does not end.
TEST(ReaderFiles, FileSizeLimitEndsNothing) {
    ReaderProcess reader;
    reader.CreateDemoDatabase();
    reader.WriteSettings(q("sqlite:esd.db"));
    reader.LimitFileSize(QFileInfo(reader.Path(q("esd.db"))).size());
    ASSERT_TRUE(reader.Start()) << reader.Stderr().constData();
    TcpStation station(reader.Port());
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
        const QByteArray verdict = station.Verdict();
        ASSERT_TRUE(IsVerdict(verdict, "Anna Keller    $pPQSW") || verdict == "!Test Again\r") << verdict.constData();
    }
    EXPECT_TRUE(reader.Running());
}

// The program directory on a full file system: neither the database nor
// the journal can keep a row. Every verdict that went out has its row once
// the disk has room again; a test whose row was kept nowhere was answered
// "Test Again" and left its values on stderr.
TEST(ReaderFiles, FullDiskLeavesEveryTestATrace) {
    ReaderProcess reader;
    if (geteuid() != 0 ||
        QProcess::execute(q("mount"), {q("-t"), q("tmpfs"), q("-o"), q("size=2m"), q("tmpfs"), reader.Dir()}) != 0)
        GTEST_SKIP() << "no small file system can be mounted here";
    struct Unmount {
        ReaderProcess& reader;
        ~Unmount() {
            reader.Stop();
            QProcess::execute(q("umount"), {q("-l"), reader.Dir()});
        }
    } unmount{reader};
    reader.CreateDemoDatabase();
    reader.WriteSettings(q("sqlite:esd.db"));
    ASSERT_TRUE(reader.Start()) << reader.Stderr().constData();
    TcpStation station(reader.Port());
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    ASSERT_TRUE(IsVerdict(station.Verdict(), "Anna Keller    $pPQSW"));

    const QString fillerPath = reader.Path(q("filler"));
    {
        QFile filler(fillerPath);
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
    }
    QMap<QByteArray, QByteArray> verdicts;  // card -> answer
    for (int i = 0; i < 8; ++i) {
        const QByteArray card = QByteArray::number(930000 + i);
        station.Send("Result:" + card + "\r\n5.00 8.00 4.10 ESD01 #");
        verdicts[card] = station.Verdict();
    }
    const QByteArray errors = reader.Stderr();
    ASSERT_TRUE(QFile::remove(fillerPath));

    // Room again: what waits in the journal goes in.
    QElapsedTimer clock;
    clock.start();
    auto waiting = [&] {
        DbConnection j;
        if (j.Open(q("sqlite:kelvane-sql-journal.db"), {}, {}, reader.Dir())) return -1;
        return Rows(j, q("SELECT COUNT(*) FROM waiting_rows WHERE state <> 'refused'"));
    };
    while (waiting() != 0 && clock.elapsed() < 15000) QThread::msleep(200);
    EXPECT_EQ(waiting(), 0);
    int testAgain = 0;
    for (auto it = verdicts.begin(); it != verdicts.end(); ++it) {
        SCOPED_TRACE(it.key().constData());
        const int rows = reader.Count(q("SELECT COUNT(*) FROM ESDResult WHERE cardno = '%1'").arg(QString::fromLatin1(it.key())));
        if (it.value() == "!Test Again\r") {
            ++testAgain;
            EXPECT_EQ(rows, 0);
            EXPECT_TRUE(errors.contains("ESDResult row kept nowhere")) << errors.constData();
            EXPECT_TRUE(errors.contains(QByteArray("cardno=" + it.key()))) << errors.constData();
        } else {
            EXPECT_TRUE(IsVerdict(it.value(), "Not IN DATABASE$pPQSW")) << it.value().constData();
            EXPECT_EQ(rows, 1);
        }
    }
    EXPECT_GT(testAgain, 0) << "the full disk took every row";
    EXPECT_TRUE(reader.Running());
}

// A server that takes connections and answers nothing: every wait is
// bounded, so the reader goes on answering; once it is known to hang,
// tests are answered "Test Again" at once.
TEST(ReaderMariaDb, HungServerFreezesNothing) {
    ReaderProcess reader;
    PrivateMariaDb server(reader.Path(q("mariadb")));
    ASSERT_TRUE(server.Start());
    server.Configure(reader);
    reader.WriteSettings(q("dsn=esdmysql;"));
    // A one-second wait for the server, so that the bounds below leave room
    // for a slow machine.
    reader.SetEnvironment(q("KELVANE_TIMINGS"), q(kTestTimings) + q(",database=1000"));
    ASSERT_TRUE(reader.Start());
    TcpStation station(reader.Port()), other(reader.Port());
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    ASSERT_TRUE(IsVerdict(station.Verdict(), "Anna Keller    $pPQSW"));

    ASSERT_TRUE(server.Freeze());
    QElapsedTimer clock;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        clock.start();
        station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
        const QByteArray verdict = station.Verdict();
        EXPECT_EQ(verdict, QByteArray("!Test Again\r"));
        EXPECT_LT(clock.elapsed(), 6000);
        // Another station's heartbeat is answered meanwhile.
        clock.start();
        other.Send("DevName$ESD02x\r");
        // (A poll of the quiet link may come first.)
        EXPECT_TRUE(other.ReadUntil([](const QByteArray& in) { return in.endsWith("\x0f\r"); }).endsWith("\x0f\r"));
        EXPECT_LT(clock.elapsed(), 6000);
    }

    ASSERT_TRUE(server.Thaw());
    QByteArray verdict;
    EXPECT_LT(UntilRecorded(station, "Result:100001\r\n5.00 8.00 4.10 ESD01 #", &verdict), 5000);
    EXPECT_TRUE(IsVerdict(verdict, "Maximilian Ober$pPQSW")) << verdict.constData();

    // SIGTERM is acted on while the server hangs.
    ASSERT_TRUE(server.Freeze());
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    // Until the reader's statement lies unread at the frozen server.
    clock.start();
    while (!server.HasUnreadRequest() && clock.elapsed() < 10000) QThread::msleep(20);
    EXPECT_TRUE(server.HasUnreadRequest());
    clock.start();
    reader.Stop();
    EXPECT_FALSE(reader.Running());
    EXPECT_LT(clock.elapsed(), 6000);
    server.Thaw();
}

// What a station leaves behind when it goes is gone with it: the next
// station on its element gets its own verdict, never the last one's.
TEST(ReaderLinks, ClosedConnectionLeavesNothingBehind) {
    ReaderProcess reader;
    reader.CreateDemoDatabase();
    reader.WriteSettings(q("sqlite:esd.db"));
    ASSERT_TRUE(reader.Start());
    struct Visit { const char* card; const char* lead; };
    const Visit visits[] = {{"173644", "Anna Keller    $pPQSW"}, {"100002", "Li Wei         $pBCW"}};
    const char* leftovers[] = {"Result:100001\r\n", "DevName$ES", "Result:1\r\n5 8 4 STATIONWITHALONGNAME",
                               "Resu"};
    int tests = 0, right = 0;
    for (int round = 0; round < 20; ++round) {
        {
            TcpStation gone(reader.Port());
            gone.Send(leftovers[round % 4]);
            QThread::msleep(20);
            gone.Close();
        }
        TcpStation station(reader.Port());
        const Visit& v = visits[round % 2];
        station.Send("Result:" + QByteArray(v.card) + "\r\n5.00 8.00 4.10 ESD01 #");
        const QByteArray got = station.Verdict();
        ++tests;
        right += IsVerdict(got, v.lead);
        EXPECT_TRUE(IsVerdict(got, v.lead)) << round << ": " << got.constData();
    }
    EXPECT_EQ(right, tests);
    DbConnection db;
    ASSERT_FALSE(db.Open(q("sqlite:esd.db"), {}, {}, reader.Dir()));
    EXPECT_EQ(Rows(db, q("SELECT COUNT(*) FROM ESDResult WHERE cardno = '100001'")), 0);
}

// A full house is no locked door: peers that have gone free their elements
// at once, so a burst of new stations is taken.
TEST(ReaderLinks, BurstAfterManyLeaveIsTaken) {
    ReaderProcess reader;
    reader.CreateDemoDatabase();
    reader.WriteSettings(q("sqlite:esd.db"));
    ASSERT_TRUE(reader.Start());
    std::vector<std::unique_ptr<TcpStation>> idle;
    for (int i = 0; i < 99; ++i) {
        idle.push_back(std::make_unique<TcpStation>(reader.Port()));
        ASSERT_TRUE(idle.back()->Connected()) << i;
    }
    for (int i = 0; i < 50; ++i) idle[size_t(i)]->Close();
    std::vector<std::unique_ptr<TcpStation>> burst;
    for (int i = 0; i < 50; ++i) burst.push_back(std::make_unique<TcpStation>(reader.Port()));
    for (size_t i = 0; i < burst.size(); ++i) {
        SCOPED_TRACE(i);
        burst[i]->Send("DevName$ESD01x\r");
        // (A quiet new link may be polled first: character 18, CR.)
        EXPECT_EQ(burst[i]->ReadUntil([](const QByteArray& in) { return in.endsWith("\x0f\r"); }, 5000)
                      .replace("\x12\r", ""),
                  QByteArray("\x0f\r"));
    }
    EXPECT_FALSE(reader.Log(q("ErrCode")).contains("refused")) << reader.Log(q("ErrCode")).constData();
    EXPECT_TRUE(reader.Running()) << reader.Stderr().constData();
}

// Garbage costs no pass: a valid record behind a megabyte of "#" is
// answered at once.
TEST(ReaderLinks, RecordBehindAFloodOfHashesIsAnswered) {
    ReaderProcess reader;
    reader.CreateDemoDatabase();
    reader.WriteSettings(q("sqlite:esd.db"));
    ASSERT_TRUE(reader.Start());
    TcpStation station(reader.Port());
    const QByteArray flood(64 * 1024, '#');
    for (int i = 0; i < 16; ++i) station.Send(flood);
    station.Send(QByteArray("\x00\x01\xfe#", 4));
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    EXPECT_TRUE(IsVerdict(station.Verdict(), "Anna Keller    $pPQSW"));
    const QByteArray log = reader.Log(q("ErrCode"));
    EXPECT_EQ(log.count("without a tester record dropped"), 1) << log.constData();
    for (char c : log) EXPECT_TRUE(uchar(c) >= 0x20 || c == '\r' || c == '\n' || c == '\t') << int(uchar(c));
}

// Rows kept in the journal while the database does not take them, written
// once it does; rows refused for a value stay there and are shown.
class Journal : public ::testing::Test {
protected:
    // Rows waiting (state "waiting" or "sending") and refused in the reader's journal.
    std::pair<int, int> JournalRows() {
        DbConnection j;
        if (j.Open(q("sqlite:kelvane-sql-journal.db"), {}, {}, reader.Dir())) return {-1, -1};
        return {Rows(j, q("SELECT COUNT(*) FROM waiting_rows WHERE state <> 'refused'")),
                Rows(j, q("SELECT COUNT(*) FROM waiting_rows WHERE state = 'refused'"))};
    }
    // A server whose login "gate" may read but not insert: every row waits.
    void StartWithInsertDenied(PrivateMariaDb& server) {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(server.AsRoot(q("CREATE USER 'gate'@'127.0.0.1' IDENTIFIED BY 'gate';"
                                    "GRANT SELECT ON esd.* TO 'gate'@'127.0.0.1';")));
        server.Configure(reader);
        reader.WriteSettings(q("ESDs"), {q("-userid gate"), q("-password gate")});
        ASSERT_TRUE(reader.Start());
    }
    bool GrantInsert(PrivateMariaDb& server) { return server.AsRoot(q("GRANT INSERT ON esd.* TO 'gate'@'127.0.0.1';")); }
    QString JournalPath() const { return reader.Path(q("kelvane-sql-journal.db")); }
    bool UntilJournalEmpty(int limitMs = 15000) {
        QElapsedTimer clock;
        clock.start();
        while (JournalRows().first != 0 && clock.elapsed() < limitMs) QThread::msleep(200);
        return JournalRows().first == 0;
    }
    ReaderProcess reader;
};

TEST_F(Journal, InsertDeniedThenGranted) {
    PrivateMariaDb server(reader.Path(q("mariadb")));
    StartWithInsertDenied(server);
    TcpStation station(reader.Port());

    // A row's time has whole seconds (its digits after them count ticks,
    // not the clock): each test goes in a later second than the one before,
    // so that the order below is the order of the tests.
    const auto nextSecond = [] {
        const qint64 second = QDateTime::currentSecsSinceEpoch();
        while (QDateTime::currentSecsSinceEpoch() == second) QThread::msleep(20);
    };
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    EXPECT_TRUE(IsVerdict(station.Verdict(), "Anna Keller    $pPQSW"));  // the verdict as ever
    EXPECT_EQ(JournalRows(), std::make_pair(1, 0));
    EXPECT_TRUE(reader.Log(q("ErrCode")).contains("ESDResult row (kept in the journal)"));
    nextSecond();
    station.Send("Result:100002\r\n5.00 8.00 4.10 ESD01 #");
    EXPECT_TRUE(IsVerdict(station.Verdict(), "Li Wei         $pBCW"));
    EXPECT_EQ(JournalRows(), std::make_pair(2, 0));

    ASSERT_TRUE(GrantInsert(server));
    EXPECT_TRUE(UntilJournalEmpty());
    nextSecond();
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    EXPECT_TRUE(IsVerdict(station.Verdict(), "Anna Keller    $pPQSW"));
    // Every verdict has its row, in order, once.
    DbCursor c;
    ASSERT_FALSE(server.Admin().Query(q("SELECT cardno FROM ESDResult ORDER BY timedate"), {}, c));
    QStringList cards;
    while (c.Next()) cards << c.Value(0).value.toString();
    EXPECT_EQ(cards, (QStringList{q("173644"), q("100002"), q("173644")}));
}

TEST_F(Journal, ValueTooLongIsKeptAndShownNotRetried) {
    PrivateMariaDb server(reader.Path(q("mariadb")));
    ASSERT_TRUE(server.Start());
    server.Configure(reader);
    // A login whose right to insert is given and taken per table, which a
    // session feels at its next statement.
    ASSERT_TRUE(server.AsRoot(q("CREATE USER 'gate'@'127.0.0.1' IDENTIFIED BY 'gate';"
                                "GRANT SELECT ON esd.* TO 'gate'@'127.0.0.1';"
                                "GRANT INSERT ON esd.ESDResult TO 'gate'@'127.0.0.1';")));
    reader.WriteSettings(q("ESDs"), {q("-userid gate"), q("-password gate")});
    ASSERT_TRUE(reader.Start());
    TcpStation station(reader.Port());
    station.Send("Result:" + QByteArray(200, '7') + "\r\n5.00 8.00 4.10 ESD01 #");
    EXPECT_TRUE(IsVerdict(station.Verdict(), "Not IN DATABASE$pPQSW"));
    EXPECT_EQ(JournalRows(), std::make_pair(0, 1));
    EXPECT_TRUE(reader.Log(q("ErrCode")).contains("ESDResult row (kept in the journal)"));

    // A row that waits behind the refused one, and a replay that writes it.
    ASSERT_TRUE(server.AsRoot(q("REVOKE INSERT ON esd.ESDResult FROM 'gate'@'127.0.0.1';")));
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    EXPECT_TRUE(IsVerdict(station.Verdict(), "Anna Keller    $pPQSW"));
    EXPECT_EQ(JournalRows(), std::make_pair(1, 1));
    ASSERT_TRUE(server.AsRoot(q("GRANT INSERT ON esd.ESDResult TO 'gate'@'127.0.0.1';")));
    EXPECT_TRUE(UntilJournalEmpty());
    // The refused row was passed over, not tried again.
    EXPECT_EQ(JournalRows(), std::make_pair(0, 1));
    EXPECT_EQ(Rows(server.Admin(), q("SELECT COUNT(*) FROM ESDResult")), 1);
    EXPECT_FALSE(reader.Log(q("ErrCode")).contains("row refused, kept in the journal")) << reader.Log(q("ErrCode")).constData();
}

TEST_F(Journal, LockedSqliteFile) {
    reader.CreateDemoDatabase();
    reader.WriteSettings(q("sqlite:esd.db"));
    ASSERT_TRUE(reader.Start());
    TcpStation station(reader.Port());
    DbConnection holder;
    ASSERT_FALSE(holder.Open(q("sqlite:esd.db"), {}, {}, reader.Dir()));
    ASSERT_FALSE(holder.Execute(q("BEGIN IMMEDIATE")));  // readers read, nobody else writes
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    EXPECT_TRUE(IsVerdict(station.Verdict(), "Anna Keller    $pPQSW"));
    EXPECT_EQ(JournalRows().first, 1);
    ASSERT_FALSE(holder.Execute(q("ROLLBACK")));
    EXPECT_TRUE(UntilJournalEmpty());
    EXPECT_EQ(Rows(holder, q("SELECT COUNT(*) FROM ESDResult WHERE cardno = '173644'")), 1);
}

// The server killed and started again while stations test: every verdict
// has its row, and no row is there twice.
TEST_F(Journal, ServerKilledUnderLoad) {
    PrivateMariaDb server(reader.Path(q("mariadb")));
    ASSERT_TRUE(server.Start());
    server.Configure(reader);
    reader.WriteSettings(q("dsn=esdmysql;"));
    ASSERT_TRUE(reader.Start());
    std::vector<std::unique_ptr<TcpStation>> stations;
    for (int i = 0; i < 4; ++i) stations.push_back(std::make_unique<TcpStation>(reader.Port()));
    QMap<QString, QByteArray> verdicts;  // card -> answer
    int card = 910000;
    QElapsedTimer clock;
    clock.start();
    bool killed = false, restarted = false;
    while (clock.elapsed() < 14000) {
        if (!killed && clock.elapsed() > 2000) killed = server.Kill();
        if (killed && !restarted && clock.elapsed() > 5000) {
            server.Stop();  // clears what the killed server left
            restarted = server.Start();
        }
        for (auto& s : stations) {
            const QByteArray number = QByteArray::number(++card);
            s->Send("Result:" + number + "\r\n5.00 8.00 4.10 ESD01 #");
            verdicts[QString::fromLatin1(number)] = s->Verdict(6000);
        }
    }
    ASSERT_TRUE(killed && restarted);
    EXPECT_TRUE(UntilJournalEmpty());
    // Rows per card in one statement: one per card would be thousands of
    // statements, past the server's limit on prepared ones.
    QMap<QString, int> rows;
    {
        DbCursor c;
        ASSERT_FALSE(server.Admin().Query(q("SELECT cardno, COUNT(*) FROM ESDResult GROUP BY cardno"), {}, c));
        while (c.Next()) rows[c.Value(0).value.toString()] = c.Value(1).value.toInt();
    }
    int answered = 0, testAgain = 0;
    for (auto it = verdicts.begin(); it != verdicts.end(); ++it) {
        const bool verdict = IsVerdict(it.value(), "Not IN DATABASE$pPQSW");
        EXPECT_TRUE(verdict || it.value() == "!Test Again\r") << qPrintable(it.key()) << " " << it.value().constData();
        (verdict ? answered : testAgain) += 1;
        EXPECT_EQ(rows.value(it.key()), verdict ? 1 : 0) << qPrintable(it.key());
    }
    EXPECT_GT(answered, 0);
    EXPECT_GT(testAgain, 0);
}

// The server frozen in the middle of a replay: the INSERT it was sent
// before it froze is carried out when it thaws, after the reader gave up
// waiting for its answer. That row is looked for before it goes again:
// every row once.
TEST_F(Journal, ServerFrozenDuringReplayWritesEachRowOnce) {
    PrivateMariaDb server(reader.Path(q("mariadb")));
    StartWithInsertDenied(server);
    TcpStation station(reader.Port());
    constexpr int kRows = 1200;
    for (int i = 0; i < kRows; ++i) {
        station.Send("Result:" + QByteArray::number(920000 + i) + "\r\n5.00 8.00 4.10 ESD01 #");
        ASSERT_TRUE(IsVerdict(station.Verdict(), "Not IN DATABASE$pPQSW")) << i;
    }
    ASSERT_EQ(JournalRows().first, kRows);

    ASSERT_TRUE(GrantInsert(server));
    QElapsedTimer clock;
    clock.start();
    while (JournalRows().first == kRows && clock.elapsed() < 15000) QThread::msleep(2);
    ASSERT_TRUE(server.Freeze());
    ASSERT_GT(JournalRows().first, 0) << "the replay ended before the server froze";
    // Until the reader has given up on the statement it sent.
    auto gaveUp = [&] {
        DbConnection j;
        if (j.Open(q("sqlite:kelvane-sql-journal.db"), {}, {}, reader.Dir())) return false;
        return Rows(j, q("SELECT COUNT(*) FROM waiting_rows WHERE reason <> '' AND reason NOT LIKE '%1142%'")) > 0;
    };
    clock.start();
    while (!gaveUp() && clock.elapsed() < 15000) QThread::msleep(100);
    EXPECT_TRUE(gaveUp());
    ASSERT_TRUE(server.Thaw());

    EXPECT_TRUE(UntilJournalEmpty(30000));
    DbCursor c;
    ASSERT_FALSE(server.Admin().Query(q("SELECT COUNT(*), COUNT(DISTINCT cardno) FROM ESDResult"), {}, c));
    ASSERT_TRUE(c.Next());
    EXPECT_EQ(c.Value(0).value.toInt(), kRows);
    EXPECT_EQ(c.Value(1).value.toInt(), kRows);
}

// Another program holding the journal (a site reading waiting_rows) blocks
// it only while it holds it: the rows after it are kept again.
TEST_F(Journal, LockOnTheJournalIsOverOnceReleased) {
    PrivateMariaDb server(reader.Path(q("mariadb")));
    StartWithInsertDenied(server);
    TcpStation station(reader.Port());
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    ASSERT_TRUE(IsVerdict(station.Verdict(), "Anna Keller    $pPQSW"));
    ASSERT_EQ(JournalRows().first, 1);

    {
        DbConnection holder;
        ASSERT_FALSE(holder.Open(q("sqlite:kelvane-sql-journal.db"), {}, {}, reader.Dir()));
        ASSERT_FALSE(holder.Execute(q("BEGIN IMMEDIATE")));
        // The row can be kept nowhere: no verdict without it.
        station.Send("Result:100001\r\n5.00 8.00 4.10 ESD01 #");
        EXPECT_EQ(station.Verdict(), QByteArray("!Test Again\r"));
        ASSERT_FALSE(holder.Execute(q("ROLLBACK")));
    }
    QByteArray verdict;
    UntilRecorded(station, "Result:100001\r\n5.00 8.00 4.10 ESD01 #", &verdict);
    EXPECT_TRUE(IsVerdict(verdict, "Maximilian Ober$pPQSW")) << verdict.constData();
    EXPECT_EQ(JournalRows().first, 2) << reader.Log(q("ErrCode")).constData();
    EXPECT_TRUE(reader.Stderr().contains("ESDResult row kept nowhere")) << reader.Stderr().constData() << reader.Log(q("ErrCode")).constData();

    ASSERT_TRUE(GrantInsert(server));
    EXPECT_TRUE(UntilJournalEmpty());
    EXPECT_EQ(Rows(server.Admin(), q("SELECT COUNT(*) FROM ESDResult")), 2);
}

// The journal removed while rows wait: the rows it held go to a new file at
// its path, with the next ones, and the site is told.
TEST_F(Journal, RemovedWhileRowsWait) {
    PrivateMariaDb server(reader.Path(q("mariadb")));
    StartWithInsertDenied(server);
    TcpStation station(reader.Port());
    for (const char* card : {"173644", "100001"}) {
        station.Send("Result:" + QByteArray(card) + "\r\n5.00 8.00 4.10 ESD01 #");
        ASSERT_TRUE(station.Verdict().startsWith("!")) << card;
    }
    ASSERT_EQ(JournalRows().first, 2);
    ASSERT_TRUE(QFile::remove(JournalPath()));
    station.Send("Result:100002\r\n5.00 8.00 4.10 ESD01 #");
    EXPECT_TRUE(IsVerdict(station.Verdict(), "Li Wei         $pBCW"));
    EXPECT_EQ(JournalRows().first, 3);
    EXPECT_TRUE(reader.Log(q("ErrCode")).contains("kelvane-sql-journal.db was removed")) << reader.Log(q("ErrCode")).constData();

    ASSERT_TRUE(GrantInsert(server));
    EXPECT_TRUE(UntilJournalEmpty());
    EXPECT_EQ(Rows(server.Admin(), q("SELECT COUNT(*) FROM ESDResult")), 3);
}

// A journal file that is no journal at start-up (overwritten, or a database
// of another shape) is moved aside for the site and a new one is started.
TEST(JournalAtStart, FileThatIsNoJournalIsMovedAside) {
    const struct {
        const char* name;
        std::function<void(const QString&)> spoil;
    } cases[] = {
        {"overwritten",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(8192, 'x'));
         }},
        {"another shape",
         [](const QString& path) {
             DbConnection other;
             ASSERT_FALSE(other.Open(q("sqlite:") + path, {}, {}));
             ASSERT_FALSE(other.Execute(q("CREATE TABLE waiting_rows (what TEXT)")));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderProcess reader;
        PrivateMariaDb server(reader.Path(q("mariadb")));
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(server.AsRoot(q("CREATE USER 'gate'@'127.0.0.1' IDENTIFIED BY 'gate';"
                                    "GRANT SELECT ON esd.* TO 'gate'@'127.0.0.1';")));
        server.Configure(reader);
        reader.WriteSettings(q("ESDs"), {q("-userid gate"), q("-password gate")});
        c.spoil(reader.Path(q("kelvane-sql-journal.db")));
        ASSERT_TRUE(reader.Start());
        const QByteArray log = reader.Log(q("ErrCode"));
        EXPECT_TRUE(log.contains("kelvane-sql-journal.db does not open as a journal")) << log.constData();
        const QStringList aside =
            QDir(reader.Dir()).entryList({q("kelvane-sql-journal.aside-*.db")}, QDir::Files);
        EXPECT_EQ(aside.size(), 1) << aside.join(q(" ")).toStdString();
        EXPECT_TRUE(log.contains(aside.value(0).toLatin1())) << log.constData();

        TcpStation station(reader.Port());
        station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
        EXPECT_TRUE(IsVerdict(station.Verdict(), "Anna Keller    $pPQSW"));
        DbConnection j;
        ASSERT_FALSE(j.Open(q("sqlite:kelvane-sql-journal.db"), {}, {}, reader.Dir()));
        EXPECT_EQ(Rows(j, q("SELECT COUNT(*) FROM waiting_rows WHERE state = 'waiting'")), 1);
    }
}

}  // namespace
