// The ports of the classic reader on socat pseudo-terminals and a real
// SQLite file: one tick's road from the line to the reply.
#include "classic/classicreader.h"
#include "support/qtprint.h"

#include "classic/protocol.h"
#include "classic/stationend.h"
#include "common/inifile.h"
#include "support/fixedclock.h"
#include "support/ptypair.h"
#include "support/testdb.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kelvane;
using namespace kelvane::classic;

namespace {


// Ports 2 and 5 have stations; the other six name devices that do not exist.
class ClassicPorts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.Error().isEmpty()) << qPrintable(db.Error());
        ASSERT_TRUE(two.Ready() && five.Ready());
        SerialDeviceMap devices;
        for (int port = 1; port <= kPorts; ++port) devices.Set(port, dir.filePath(QStringLiteral("missing%1").arg(port)));
        devices.Set(2, two.A());
        devices.Set(5, five.A());
        reader = std::make_unique<ClassicReader>(
            DataSource{db.Info().connectionString, {}, {}, {}}, devices, dir.filePath(q("kelvane-classic.INI")));
        reader->report = [this](const QString& line) { reports << line; };
        reader->inform = [this](const QString& line) { informs << line; };
        ASSERT_FALSE(reader->OpenDatabases());
        reader->OpenPorts();
        station2 = std::make_unique<StationEnd>(two.B());
        station5 = std::make_unique<StationEnd>(five.B());
        ASSERT_TRUE(station2->Open() && station5->Open());
    }
    int Rows(const char* where = "1 = 1") {
        DbCursor c;
        EXPECT_FALSE(db.Connection().Query(q("SELECT COUNT(*) FROM ESDResult WHERE ") + q(where), {}, c));
        return c.Next() ? c.Value(0).value.toInt() : -1;
    }
    // Waits until the reader has taken what the line held.
    bool Taken(int port, const QByteArray& buffer) {
        return QTest::qWaitFor([&] { return reader->Buffer(port) == buffer; }, 10000);
    }

    QTemporaryDir dir;
    FreshDatabase db{Backend::Sqlite};
    PtyPair two{dir.path(), q("a2"), q("b2")};
    PtyPair five{dir.path(), q("a5"), q("b5")};
    std::unique_ptr<ClassicReader> reader;
    std::unique_ptr<StationEnd> station2, station5;
    QStringList reports, informs;
};

TEST_F(ClassicPorts, OpensWhatItCanAndPollsThosePorts) {
    for (int port = 1; port <= kPorts; ++port) {
        SCOPED_TRACE(port);
        const bool station = port == 2 || port == 5;
        EXPECT_EQ(reader->PortOpen(port), station);
        EXPECT_EQ(reader->TimerActive(port), station);
    }
    ASSERT_EQ(informs.size(), kPorts);
    EXPECT_TRUE(informs[0].startsWith(q("port 1: "))) << qPrintable(informs[0]);
    EXPECT_TRUE(informs[0].contains(q("not open"))) << qPrintable(informs[0]);
    EXPECT_EQ(informs[1], q("port 2: ") + two.A() + q(" open"));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(ClassicPorts, TwoPortsAtOnce) {
    station2->Send("173644\r\nP FL FH 002#");
    station5->Send("100002\r\nP P P 005#");
    EXPECT_EQ(station2->Replies(), QByteArray("Anna Keller     $SW\r"));
    EXPECT_EQ(station5->Replies(), QByteArray("Li Wei          $W\r"));
    EXPECT_EQ(Rows("cardno = '173644' AND stnNo = '002' AND LF = 'FL'"), 1);
    EXPECT_EQ(Rows("cardno = '100002' AND stnNo = '005'"), 1);
    EXPECT_EQ(reader->Evaluation().Panel(5).name, q("Li Wei"));
}

// Nothing happens until the "#" has come; the buffer keeps the pieces.
TEST_F(ClassicPorts, RecordSplitOverTicks) {
    QByteArray sent;
    for (const QByteArray& piece : {QByteArray("1736"), QByteArray("44\r\n"), QByteArray("P FL "), QByteArray("FH 0")}) {
        station2->Send(piece);
        sent += piece;
        ASSERT_TRUE(Taken(2, sent));
    }
    EXPECT_EQ(Rows(), 0);
    station2->Send("02#");
    EXPECT_EQ(station2->Replies(), QByteArray("Anna Keller     $SW\r"));  // one reply, nothing before it
    EXPECT_TRUE(reader->Buffer(2).isEmpty());
    EXPECT_EQ(Rows("stnNo = '002'"), 1);
}

// The second record of one write is answered at the next tick, not lost.
TEST_F(ClassicPorts, TwoRecordsInOneWrite) {
    station2->Send("173644\r\nP P P 002#\r\n100003\r\nP FL FH 002#");
    EXPECT_EQ(station2->Replies(2), QByteArray("Anna Keller     $SW\rBob             $S\r"));
    EXPECT_EQ(Rows(), 2);
}

// However much text in front of a record cannot be cut, the tick that
// brings the record's "#" answers it.
TEST_F(ClassicPorts, UncuttableTextCostsTheRecordBehindItNoTick) {
    const FixedClock clock(MakeDateTime(2026, 12, 13, 7, 30, 0));
    const QByteArray record("173644\r\nP P P 002#");
    int late = 0;  // ticks that ended with the whole record still waiting
    reader->ticked = [&](int port) {
        if (port == 2 && reader->Buffer(2).contains(record)) ++late;
    };
    struct Case {
        const char* name;
        QByteArray junk;
    };
    const Case cases[] = {
        {"25 #", QByteArray(25, '#')},
        {"texts of each kind", "no line end#12345\r\nP FL#\r\n#\r\n12\r\n#garbage#"},
        {"# up to the buffer's bound", QByteArray(4 * kBufferLimit - record.size(), '#')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        late = 0;
        station2->Send(c.junk + record);
        EXPECT_EQ(station2->Replies(), QByteArray("Anna Keller     $SW\r"));
        EXPECT_EQ(late, 0);
        EXPECT_TRUE(reader->Buffer(2).isEmpty());
    }
    EXPECT_EQ(Rows(), 3);
    // The clock stood still: one line for all of it.
    EXPECT_EQ(reports.size(), 1) << qPrintable(reports.join(q("\n")));
}

// Dropped text is told at most once a minute per port, with how many texts
// and the first of them; a port that dropped text goes on serving.
TEST_F(ClassicPorts, DroppedTextIsToldOnceAMinutePerPort) {
    FixedClock clock(MakeDateTime(2026, 12, 13, 7, 30, 0));
    int ticks = 0;
    reader->ticked = [&](int port) { ticks += port == 2; };
    const auto linesCome = [&](qsizetype count) { return QTest::qWaitFor([&] { return reports.size() >= count; }, 10000); };
    const auto someTicksPass = [&] {
        const int until = ticks + 3;
        return QTest::qWaitFor([&] { return ticks >= until; }, 10000);
    };

    station2->Send("no line end\x01#");
    ASSERT_TRUE(linesCome(1));
    EXPECT_EQ(reports[0], q("port 2: 1 text(s) that are no record dropped, the first: no line end<01>#"));
    EXPECT_TRUE(reader->Buffer(2).isEmpty());
    EXPECT_TRUE(reader->TimerActive(2));

    // The same minute: counted, not told; the record behind is answered.
    station2->Send(QByteArray(25, '#') + "173644\r\nP P P 002#");
    EXPECT_EQ(station2->Replies(), QByteArray("Anna Keller     $SW\r"));
    station2->Send("12345\r\nP FL#");
    // Another port has a minute of its own.
    station5->Send("x#");
    ASSERT_TRUE(linesCome(2));
    EXPECT_EQ(reports[1], q("port 5: 1 text(s) that are no record dropped, the first: x#"));
    clock.Advance(59);
    ASSERT_TRUE(someTicksPass());
    EXPECT_EQ(reports.size(), 2) << qPrintable(reports.join(q("\n")));

    clock.Advance(1);
    ASSERT_TRUE(linesCome(3));
    EXPECT_EQ(reports[2], q("port 2: 26 text(s) that are no record dropped, the first: #"));
    // Nothing kept back: a minute on, nothing more is told.
    clock.Advance(60);
    ASSERT_TRUE(someTicksPass());
    EXPECT_EQ(reports.size(), 3) << qPrintable(reports.join(q("\n")));
}

// The result table is away: no reply, one line each, every port polled
// still; once it is back, both ports are answered again.
TEST_F(ClassicPorts, DatabaseFailureLeavesEveryPortServing) {
    db.Exec(q("ALTER TABLE ESDResult RENAME TO esdresult_away"));
    station2->Send("173644\r\nP P P 002#");
    station5->Send("100002\r\nP P P 005#");
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() >= 2; }, 10000));
    for (const QString& line : reports) {
        EXPECT_TRUE(line.contains(q(": card ")) && line.contains(q(" not recorded, no reply: "))) << qPrintable(line);
        EXPECT_FALSE(line.contains(QLatin1Char('\n')));
    }
    EXPECT_TRUE(reader->TimerActive(2) && reader->TimerActive(5));

    db.Exec(q("ALTER TABLE esdresult_away RENAME TO ESDResult"));
    station2->Send("173644\r\nP P P 002#");
    station5->Send("100002\r\nP P P 005#");
    // The first bytes to come are these replies: the failed tests got none.
    EXPECT_EQ(station2->Replies(), QByteArray("Anna Keller     $SW\r"));
    EXPECT_EQ(station5->Replies(), QByteArray("Li Wei          $W\r"));
    EXPECT_EQ(reports.size(), 2);
}

// The serial dialog borrows a port and gives it back.
TEST_F(ClassicPorts, HandOverAndGiveBack) {
    reader->HandOver(2);
    EXPECT_FALSE(reader->PortOpen(2));
    EXPECT_FALSE(reader->TimerActive(2));
    EXPECT_TRUE(reader->GiveBack(2));
    EXPECT_TRUE(reader->TimerActive(2));
    station2->Send("100003\r\nP P P 002#");
    EXPECT_EQ(station2->Replies(), QByteArray("Bob             $S\r"));

    // A device gone meanwhile: the port stays closed, the program goes on.
    reader->HandOver(5);
    five.Stop();
    EXPECT_FALSE(reader->GiveBack(5));
    EXPECT_FALSE(reader->PortOpen(5));
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_TRUE(reports.last().startsWith(q("port 5: "))) << qPrintable(reports.last());
    station2->Send("173644\r\nP P P 002#");
    EXPECT_EQ(station2->Replies(), QByteArray("Anna Keller     $SW\r"));
}

// A line that goes away is reported once; the other port keeps serving.
TEST_F(ClassicPorts, LostLineIsClosedOnce) {
    five.Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reader->PortOpen(5); }, 10000));
    station2->Send("173644\r\nP P P 002#");
    EXPECT_EQ(station2->Replies(), QByteArray("Anna Keller     $SW\r"));
    EXPECT_EQ(reports.filter(q("port 5: the line failed")).size(), 1) << qPrintable(reports.join(q("\n")));
}

// A lost line is tried again every 5 s on the steady clock and serves the
// device plugged back; one line when it went, one when it is back.
TEST_F(ClassicPorts, LostLineIsTriedAgainEvery5Seconds) {
    FixedClock clock(MakeDateTime(2026, 3, 2, 8, 0, 0));
    five.Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reader->PortOpen(5); }, 10000));
    PtyPair back{dir.path(), q("a5"), q("b5again")};  // the old station end still holds "b5"
    ASSERT_TRUE(back.Ready());
    clock.Advance(4);
    reader->RetryPorts();
    EXPECT_FALSE(reader->PortOpen(5));
    clock.Advance(1);
    reader->RetryPorts();
    EXPECT_TRUE(reader->PortOpen(5));
    EXPECT_TRUE(reader->TimerActive(5));
    StationEnd station(back.B());
    ASSERT_TRUE(station.Open());
    station.Send("100003\r\nP P P 005#");
    EXPECT_EQ(station.Replies(), QByteArray("Bob             $S\r"));
    const QStringList lines = reports.filter(q("port 5: "));
    ASSERT_EQ(lines.size(), 2) << qPrintable(reports.join(q("\n")));
    EXPECT_TRUE(lines[0].startsWith(q("port 5: the line failed and is closed: "))) << qPrintable(lines[0]);
    EXPECT_TRUE(lines[0].endsWith(q("; trying again every 5 s"))) << qPrintable(lines[0]);
    EXPECT_EQ(lines[1], q("port 5: ") + back.A() + q(" open again"));
}

// While the serial dialog holds a port, the reader leaves its device alone
// however long that takes; it is served again once given back.
TEST_F(ClassicPorts, LentPortIsNotTriedAgain) {
    FixedClock clock(MakeDateTime(2026, 3, 2, 8, 0, 0));
    five.Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reader->PortOpen(5); }, 10000));
    PtyPair back{dir.path(), q("a5"), q("b5again")};  // the old station end still holds "b5"
    ASSERT_TRUE(back.Ready());
    reader->HandOver(5);
    reader->EnableTimers(1, 6);  // as a resize of the window does meanwhile
    clock.Advance(60);
    reader->RetryPorts();
    EXPECT_FALSE(reader->PortOpen(5));
    EXPECT_TRUE(reader->GiveBack(5));
    StationEnd station(back.B());
    ASSERT_TRUE(station.Open());
    station.Send("100003\r\nP P P 005#");
    EXPECT_EQ(station.Replies(), QByteArray("Bob             $S\r"));
}

TEST(ClassicIni, ReadAtStartAndSavedPerPort) {
    QTemporaryDir dir;
    const QString ini = dir.filePath(q("kelvane-classic.INI"));
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[DatabasePath]\r\ncomm1=D:\\ESD\\gate1.db\r\ncomm7=D:\\seven.db\r\n"
               "[Description]\r\ndesc1=Main gate\r\ndesc8=Dock\r\n");
    file.close();
    ClassicReader reader(DataSource{}, SerialDeviceMap{}, ini);
    reader.ReadIni();
    EXPECT_EQ(reader.Path(1), q("D:\\ESD\\gate1.db"));
    EXPECT_EQ(reader.Description(1), q("Main gate"));
    EXPECT_EQ(reader.Path(7), q("D:\\seven.db"));
    EXPECT_EQ(reader.Description(8), q("Dock"));
    EXPECT_EQ(reader.Description(2), QString());

    EXPECT_TRUE(reader.SaveSetting(2, q("  E:\\two.db "), q(" Line 2 gate  ")));
    EXPECT_EQ(reader.Description(2), q("Line 2 gate"));
    EXPECT_EQ(ReadIniString(q("DatabasePath"), q("comm2"), {}, ini), q("E:\\two.db"));
    EXPECT_EQ(ReadIniString(q("Description"), q("desc2"), {}, ini), q("Line 2 gate"));
    EXPECT_EQ(ReadIniString(q("Description"), q("desc1"), {}, ini), q("Main gate"));
}

}  // namespace
