// The reader builds other than the reference, as whole programs on the test
// MariaDB server through its ODBC data sources.
#include "readerprocess.h"
#include "support/qtprint.h"

#include "common/stationfile.h"
#include "support/testdb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <memory>

#include <gtest/gtest.h>

namespace {


TEST(Reader800d, LogsLookupFailuresAndRefusals) {
    FreshDatabase db(Backend::MariaDb);
    ASSERT_TRUE(db.Error().isEmpty()) << qPrintable(db.Error());
    ReaderProcess reader(q(KELVANE_800D));
    reader.UseTestMariaDb();
    reader.WriteSettings(q("dsn=esdmysql;"));
    ASSERT_TRUE(reader.Start()) << reader.Stderr().constData();
    TcpStation station(reader.Port());

    // A card that is found leaves no ScanCard and no saveErrFindEmp file.
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    ExpectVerdict(station.Verdict(), "Anna Keller    $pPQSW");
    EXPECT_TRUE(QDir(reader.Dir()).entryList({q("ScanCard*"), q("saveErrFindEmp*")}).isEmpty());

    // The employee table unreadable: logged, answered as not found, never
    // with the last worker's name.
    db.Exec(q("DROP TABLE IF EXISTS employee_away"));
    db.Exec(q("RENAME TABLE employee TO employee_away"));
    station.Send("Result:100002\r\n5.00 8.00 4.10 ESD01 #");
    const QByteArray verdict = station.Verdict();
    db.Exec(q("RENAME TABLE employee_away TO employee"));
    ExpectVerdict(verdict, "Not IN DATABASE$pPQSW");
    const QByteArray errors = reader.Log(q("ErrCode"));
    // One line per failed statement on the missing table: seven for this
    // card (its forms; the DEFAULT row is still the one the test before
    // read), no more and no fewer.
    EXPECT_EQ(errors.count(" << Result:100002"), 7) << errors.constData();
    EXPECT_FALSE(errors.contains("ERROR SCAN CARD"));
    EXPECT_TRUE(QDir(reader.Dir()).entryList({q("ScanCard*"), q("saveErrFindEmp*")}).isEmpty());
    reader.Stop();

    // Entry for authorised employees only: an unknown card is refused.
    ReaderProcess strict(q(KELVANE_800D));
    strict.UseTestMariaDb();
    strict.WriteSettings(q("dsn=esdmysql;"), {q("-access TRUE")});
    ASSERT_TRUE(strict.Start()) << strict.Stderr().constData();
    TcpStation gate(strict.Port());
    gate.Send("Result:555\r\n5.00 8.00 4.10 ESD01 #");
    ExpectVerdict(gate.Verdict(), "Access Denied-Not IN DATABASE$xxxSW");
}


// kelvane-8001 on MariaDB through ODBC: KELVANE_PORT names the port and
// KELVANE_DSN a data source by connection string, with its login.
class Reader8001 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.Error().isEmpty()) << qPrintable(db.Error());
        reader.UseTestMariaDb();
        reader.SetEnvironment(q("KELVANE_PORT"), QString::number(reader.Port()));
        reader.SetEnvironment(q("KELVANE_DSN"), q("DSN=ESDs;UID=kelvane;PWD=kelvane;"));
    }
    // Waits for a condition on the database or the program directory.
    static bool Eventually(const std::function<bool()>& condition, int timeoutMs = 15000) {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > timeoutMs) return false;
            QThread::msleep(50);
        }
        return true;
    }
    int Count(const QString& sql) {
        kelvane::DbCursor c;
        if (db.Connection().Query(sql, {}, c) || !c.Next()) return -1;
        return c.Value(0).value.toInt();
    }

    FreshDatabase db{Backend::MariaDb};
    ReaderProcess reader{q(KELVANE_8001)};
};

TEST_F(Reader8001, HelpAndVersionFirst) {
    QByteArray out;
    EXPECT_EQ(ReaderProcess::RunToEnd(reader.Dir(), reader.Environment(), {q("--help")}, &out, nullptr, q(KELVANE_8001)), 0);
    for (const char* text : {"KELVANE_PORT", "KELVANE_DSN", "KELVANE_HOME", "8001", "dsn=esdmysql;", "stnset.dat", "ErrCode"})
        EXPECT_TRUE(out.contains(text)) << text << "\n" << out.constData();
    EXPECT_FALSE(out.contains("ScanCard"));
    EXPECT_EQ(ReaderProcess::RunToEnd(reader.Dir(), reader.Environment(), {q("--version")}, &out, nullptr, q(KELVANE_8001)), 0);
    EXPECT_FALSE(out.isEmpty());
}

TEST_F(Reader8001, AnswersStations) {
    ASSERT_TRUE(reader.Start()) << reader.Stderr().constData();
    TcpStation station(reader.Port());
    ASSERT_TRUE(station.Connected());

    station.Send("DevName$ESD01x\r");
    EXPECT_EQ(station.ReadUntil([](const QByteArray& in) { return in.size() >= 2; }), QByteArray("\x0f\r"));

    // A fail, a pass, and the re-test after it: the feet only.
    station.Send("Result:173644\r\n12.6 8.00 0.5 ESD01 #");
    ExpectVerdict(station.Verdict(), "Anna Keller    $hPMSW");
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    ExpectVerdict(station.Verdict(), "Anna Keller    $pPQSW");
    station.Send("Result:173644\r\n99 8.00 4.10 ESD01 #");
    ExpectVerdict(station.Verdict(), "Anna Keller    $bPQS");

    // A stored test: "!" and nothing more; its row at the station's time.
    station.Send("Result:100001\r\n5.00 8.00 4.10 @2018-03-05 14:07:09 ESD01 #");
    EXPECT_EQ(station.ReadUntil([](const QByteArray& in) { return !in.isEmpty(); }), QByteArray("!"));
    ASSERT_TRUE(Eventually([&] { return Count(q("SELECT COUNT(*) FROM ESDResult WHERE cardno = '100001'")) == 1; }));
    kelvane::DbCursor row;
    ASSERT_FALSE(db.Connection().Query(q("SELECT timedate, test_date FROM ESDResult WHERE cardno = '100001'"), {}, row));
    ASSERT_TRUE(row.Next());
    EXPECT_EQ(row.Value(0).value.toDateTime(), QDateTime(QDate(2018, 3, 5), QTime(14, 7, 9)));
    EXPECT_EQ(row.Value(1).value.toDate(), QDate(2018, 3, 5));

    // Text without "Result:" gets no answer, and the record after it, in
    // the same buffer, is answered. Nothing came for the stored test either.
    station.Send("Status?#Result:555\r\n5.00 8.00 4.10 ESD01 #");
    ExpectVerdict(station.Verdict(), "Not IN DATABASE$pPQSW");
    station.Send("no record here #");
    station.Send("Result:555\r\n5.00 8.00 4.10 ESD01 #");
    ExpectVerdict(station.Verdict(), "Not IN DATABASE$pPQSW");

    // The ErrCode lines have no blank after the time stamp's colon.
    const QByteArray errors = reader.Log(q("ErrCode"));
    EXPECT_TRUE(errors.contains("Status?#")) << errors.constData();
    const QRegularExpression line(q(R"(^\d\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d:\S)"));
    const QRegularExpression stamped(q(R"(^\d\d-[A-Z][a-z]{2}-\d{4} )"));
    for (const QByteArray& l : errors.split('\n')) {
        if (stamped.match(QString::fromLatin1(l)).hasMatch()) {
            EXPECT_TRUE(line.match(QString::fromLatin1(l)).hasMatch()) << l.constData();
        }
    }
    EXPECT_TRUE(QDir(reader.Dir()).entryList({q("ScanCard*"), q("saveErrFindEmp*"), q("20*.txt")}).isEmpty());
}

// The row of a test, column by column, as reports read it.
TEST_F(Reader8001, RowColumns) {
    ASSERT_TRUE(reader.Start()) << reader.Stderr().constData();
    TcpStation station(reader.Port());
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01/1 #");
    ExpectVerdict(station.Verdict(), "Anna Keller    $pPQSW");
    kelvane::DbCursor row;
    ASSERT_FALSE(db.Connection().Query(
        q("SELECT timedate, id, cardno, emp_id, emp_name, dept_id, sup_id, sup_name, RF, LF, WS, test_date, shift, "
          "jobtitle, dept_desc, result, stnNo, wsval, lfval, rfval, WSLo, WSHi, SHLo, SHHi FROM ESDResult"),
        {}, row));
    ASSERT_TRUE(row.Next());
    auto text = [&](const char* column) { return row.Value(q(column)).value.toString(); };
    auto number = [&](const char* column) { return row.Value(q(column)).value.toDouble(); };
    const QDateTime timedate = row.Value(q("timedate")).value.toDateTime();
    EXPECT_EQ(timedate.time().msec(), 0);  // the server's time, whole seconds
    EXPECT_LE(std::abs(timedate.secsTo(QDateTime::currentDateTime())), 10);
    const QString id = text("id");
    EXPECT_TRUE(id.startsWith(timedate.toString(q("yyMMddHHmmss")))) << qPrintable(id);
    EXPECT_TRUE(id.size() == 15 || id.size() == 16) << qPrintable(id);  // three digits, or "1000"
    EXPECT_EQ(text("cardno"), q("173644"));
    EXPECT_EQ(text("emp_id"), q("E173644"));
    EXPECT_EQ(text("emp_name"), q("Anna Keller"));
    EXPECT_EQ(text("dept_id"), q("WH"));
    EXPECT_EQ(text("sup_id"), q("SUP30"));
    EXPECT_EQ(text("sup_name"), q("Lena Ortiz"));
    EXPECT_EQ(text("RF") + text("LF") + text("WS"), q("PPP"));
    EXPECT_EQ(row.Value(q("test_date")).value.toDate(), QDate::currentDate());
    EXPECT_EQ(text("shift"), q("A"));
    EXPECT_EQ(text("jobtitle"), q("Operator"));
    EXPECT_EQ(text("dept_desc"), q("Warehouse"));
    EXPECT_EQ(text("result"), q("Pass"));
    EXPECT_EQ(text("stnNo"), q("ESD01/1"));
    EXPECT_EQ(number("wsval"), 5.0);
    EXPECT_EQ(number("lfval"), 8.0);
    EXPECT_EQ(number("rfval"), 4.1);
    EXPECT_EQ(number("WSLo") + number("WSHi") + number("SHLo") + number("SHHi"), 0.75 + 10 + 0.75 + 35);
}

// Stations that come and go keep being served; links stay at elements
// 0 .. 25, and one more is refused and logged.
TEST_F(Reader8001, ReconnectingStations) {
    ASSERT_TRUE(reader.Start()) << reader.Stderr().constData();
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        TcpStation station(reader.Port());
        station.Send("Result:555\r\n5.00 8.00 4.10 ESD01 #");
        ExpectVerdict(station.Verdict(), "Not IN DATABASE$pPQSW");
    }

    std::vector<std::unique_ptr<TcpStation>> stations;
    for (int i = 0; i < 26; ++i) {
        SCOPED_TRACE(i);
        stations.push_back(std::make_unique<TcpStation>(reader.Port()));
        stations.back()->Send("DevName$ESD01x\r");
        EXPECT_EQ(stations.back()->ReadUntil([](const QByteArray& in) { return in.size() >= 2; }), QByteArray("\x0f\r"));
    }
    TcpStation extra(reader.Port());
    extra.Send("DevName$ESD01x\r");
    EXPECT_TRUE(Eventually([&] { return reader.Log(q("ErrCode")).contains("refused"); }))
        << reader.Log(q("ErrCode")).constData();
    EXPECT_EQ(extra.ReadUntil([](const QByteArray&) { return false; }, 500), QByteArray());

    // One leaves, and the next one takes its element; like a station, it
    // tries again if it came before the reader saw the other one go.
    stations.front().reset();
    QByteArray verdict;
    for (int attempt = 0; attempt < 5 && verdict.isEmpty(); ++attempt) {
        TcpStation next(reader.Port());
        next.Send("Result:555\r\n5.00 8.00 4.10 ESD01 #");
        verdict = next.Verdict();
    }
    ExpectVerdict(verdict, "Not IN DATABASE$pPQSW");
}

// kelvane-8001 on SQLite whose clocks the time faker moves on, with all 26
// station links taken by stations from 127.0.0.2 that said nothing after
// their heartbeat; newcomers come from 127.0.0.3.
class Reader8001FullLinks : public ::testing::Test {
protected:
    // wallOnly: only the wall clock moves (a person or a time service
    // setting it); else the steady clock moves with it (time passing).
    void Start(bool wallOnly) {
        if (!QFile::exists(q(KELVANE_LIBFAKETIME))) GTEST_SKIP() << "no libfaketime";
        reader.CreateDemoDatabase();
        SetClock("+0");
        reader.SetEnvironment(q("KELVANE_PORT"), QString::number(reader.Port()));
        reader.SetEnvironment(q("KELVANE_DSN"), q("sqlite:esd.db"));
        reader.SetEnvironment(q("LD_PRELOAD"), q(KELVANE_LIBFAKETIME));
        reader.SetEnvironment(q("FAKETIME_TIMESTAMP_FILE"), reader.Path(q("clock")));
        reader.SetEnvironment(q("FAKETIME_NO_CACHE"), q("1"));
        if (wallOnly) reader.SetEnvironment(q("FAKETIME_DONT_FAKE_MONOTONIC"), q("1"));
        ASSERT_TRUE(reader.Start()) << reader.Stderr().constData();
        for (int i = 0; i < 26; ++i) {
            SCOPED_TRACE(i);
            auto s = std::make_unique<QTcpSocket>();
            ASSERT_TRUE(s->bind(QHostAddress(q("127.0.0.2"))));
            s->connectToHost(QHostAddress::LocalHost, reader.Port());
            ASSERT_TRUE(s->waitForConnected(5000));
            s->write("DevName$ESD01x\r");
            ASSERT_TRUE(s->waitForReadyRead(5000));
            EXPECT_EQ(s->readAll(), QByteArray("\x0f\r"));
            silent.push_back(std::move(s));
        }
    }
    // The faker's offset from the real time, e.g. "+130" seconds.
    void SetClock(const char* offset) {
        QFile f(reader.Path(q("clock")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(offset) + "\n");
    }
    // A newcomer's answer to a test: empty when it was refused.
    QByteArray Newcomer() {
        QTcpSocket s;
        EXPECT_TRUE(s.bind(QHostAddress(q("127.0.0.3"))));
        s.connectToHost(QHostAddress::LocalHost, reader.Port());
        EXPECT_TRUE(s.waitForConnected(5000));
        s.write("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
        QByteArray in;
        while (!in.endsWith("\r\r") && s.waitForReadyRead(3000)) in += s.readAll();
        // Time moved on by minutes makes the reader poll its quiet links.
        while (in.startsWith("\x12\r")) in.remove(0, 2);
        return in;
    }
    int Count(const char* text) { return int(reader.Log(q("ErrCode")).count(text)); }

    ReaderProcess reader{q(KELVANE_8001)};
    std::vector<std::unique_ptr<QTcpSocket>> silent;
};

// All live: a 27th is refused. Two minutes and ten seconds later it takes
// the link of a silent station, and the take-over is logged with both peers.
TEST_F(Reader8001FullLinks, SilentLinkIsTakenOverAndLogged) {
    Start(false);
    EXPECT_EQ(Newcomer(), QByteArray());
    EXPECT_EQ(Count("refused"), 1) << reader.Log(q("ErrCode")).constData();
    EXPECT_EQ(Count("taken over"), 0);

    SetClock("+130");
    ExpectVerdict(Newcomer(), "Anna Keller    $pPQSW");
    const QByteArray errors = reader.Log(q("ErrCode"));
    EXPECT_EQ(Count("taken over"), 1) << errors.constData();
    const QRegularExpression line(q(R"(of 127\.0\.0\.2 silent for over 120 s: taken over by 127\.0\.0\.3)"));
    EXPECT_TRUE(line.match(QString::fromLatin1(errors)).hasMatch()) << errors.constData();
}

// A client that connects and closes in a loop while every link is taken
// writes one line per address, not one per attempt.
TEST_F(Reader8001FullLinks, RefusalsInALoopAreCountedNotEachLogged) {
    Start(false);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(Newcomer(), QByteArray());
    QTcpSocket other;  // another address has its own line
    ASSERT_TRUE(other.bind(QHostAddress(q("127.0.0.4"))));
    other.connectToHost(QHostAddress::LocalHost, reader.Port());
    other.waitForDisconnected(5000);
    const QByteArray errors = reader.Log(q("ErrCode"));
    EXPECT_EQ(errors.count("refused"), 2) << errors.constData();
    EXPECT_EQ(errors.count("Connection from 127.0.0.3 refused"), 1) << errors.constData();
    EXPECT_EQ(errors.count("Connection from 127.0.0.4 refused"), 1) << errors.constData();

    // A minute later the count of the rest is told.
    SetClock("+65");
    QElapsedTimer clock;
    clock.start();
    while (!reader.Log(q("ErrCode")).contains("199 connections from 127.0.0.3 refused") && clock.elapsed() < 10000)
        QThread::msleep(50);
    EXPECT_TRUE(reader.Log(q("ErrCode")).contains("199 connections from 127.0.0.3 refused since the last line"))
        << reader.Log(q("ErrCode")).constData();
}

// The wall clock set two hours forward is no silence: live links stay.
TEST_F(Reader8001FullLinks, WallClockStepTakesOverNobody) {
    Start(true);
    SetClock("+7200");
    EXPECT_EQ(Newcomer(), QByteArray());
    EXPECT_EQ(Count("refused"), 1) << reader.Log(q("ErrCode")).constData();
    EXPECT_EQ(Count("taken over"), 0) << reader.Log(q("ErrCode")).constData();
}

// Names on panels 11 .. 25 are never searched, but the periodic save writes
// back what it read: they survive the reader and its restart. This one
// reads the fixed data source, with KELVANE_PORT alone.
TEST_F(Reader8001, StationNamesSurviveRestart) {
    ReaderProcess fixed{q(KELVANE_8001)};
    fixed.UseTestMariaDb();
    fixed.SetEnvironment(q("KELVANE_PORT"), QString::number(fixed.Port()));
    const QString file = fixed.Path(q("stnset.dat"));
    QByteArray bytes;
    for (int p = 1; p <= 25; ++p) {
        kelvane::StationRecord r;
        if (p == 3 || p == 11 || p == 25) {
            r.SetName(QStringLiteral("GATE%1").arg(p));
            r.SetDesc(QStringLiteral("Hall %1").arg(p));
        }
        r.lastTime = 46000.5;
        r.online = -1;
        bytes += kelvane::EncodeStationRecord(r);
    }
    auto names = [&] {
        QFile f(file);
        QByteArray all = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        QStringList out;
        for (int p : {3, 11, 25}) out << QString::fromLatin1(all.mid((p - 1) * 45, 35));
        return out;
    };
    // The watchdog has saved record 25 (panel 25 is silent, so it goes offline).
    auto saved = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) && f.readAll().mid(24 * 45 + 43, 2) == QByteArray(2, '\0');
    };
    const QStringList expected{q("GATE3     Hall 3                   "), q("GATE11    Hall 11                  "),
                               q("GATE25    Hall 25                  ")};
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        if (run == 1) {
            // As the first run left it, marked online again to see the next save.
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(24 * 45 + 43));
            f.write(QByteArray("\xff\xff", 2));
        }
        ASSERT_TRUE(fixed.Start()) << fixed.Stderr().constData();
        ASSERT_TRUE(Eventually(saved, 20000));
        EXPECT_EQ(names(), expected);
        fixed.Stop();
        EXPECT_EQ(names(), expected);
    }
}

}  // namespace
