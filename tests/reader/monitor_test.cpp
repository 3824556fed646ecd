/*
 * Drives StationMonitor one Tick at a time on a pinned clock and checks what the tick leaves
 * behind: panel colours, online flags, the station file, the web status page and the polls sent to
 * quiet stations. The monitor works on the test's own ReaderState and ConsoleModel, so a test
 * prepares those, ticks, and reads the results from the same objects. Fixture tests record sends
 * in FakeLinks and take TCP states from a map; the last two tests use a real socket and a
 * pseudo-terminal. Silences are measured on the steady clock while stored times come from the wall
 * clock, so a heard time has to be set on both.
 */
#include "reader/monitor.h"
#include "support/qtprint.h"

#include "reader/editions/editions.h"
#include "reader/runloop.h"
#include "support/events.h"
#include "support/fixedclock.h"
#include "support/ptypair.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kelvane;

namespace {

// What a quiet station is sent: two bytes, the second a carriage return. Tests compare whole
// buffers with it, so kPoll + kPoll means exactly two polls.
const QByteArray kPoll("\x12\r", 2);

// Keeps sent bytes per channel instead of sending them. TCP and serial share one map without
// clashing in these tests: TCP element 3 shows up as channel 3, serial element 2 as channel 102.
class FakeLinks : public ChannelLinks {
public:
    void SendTcp(int channel, const QByteArray& text) override { sent[channel] += text; }
    void SendSerial(int channel, const QByteArray& text) override { sent[channel] += text; }
    QString RemoteAddress(int) const override { return {}; }
    void Yield() override {}
    // Look for a silent channel with count(), as operator[] would add an empty entry for it.
    std::map<int, QByteArray> sent;
};

class MonitorTest : public ::testing::Test {
protected:
    // The program directory and WebReport are made side by side, since the page's default place is
    // beside the program directory. Captions matter as well: a panel with a blank one turns yellow
    // and its station record is skipped. Panel p sits at index p - 1 in the console but at index p
    // in the state's arrays.
    MonitorTest() {
        QDir(dir.path()).mkpath(q("program"));
        QDir(dir.path()).mkpath(q("WebReport"));
        for (int p = 1; p <= state.Plan().panels; ++p) console.panels[size_t(p - 1)].caption = QStringLiteral("COMM %1 ").arg(p);
        state.stations[7].SetName(u"ESD01");
        // The characters <, >, & and the quotes make the page test cover HTML escaping too.
        state.stations[7].SetDesc(u"Line <2> & \"gate\"");
    }
    QString Program() const { return dir.filePath(q("program")); }
    // A file that can't be opened reads as empty, so a missing file fails the caller's comparison
    // of size or content.
    QByteArray Read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The lambda looks into tcpStates at each call, so a test may change the map after making the
    // monitor. Elements not in the map count as Closed.
    StationMonitor Make() {
        return StationMonitor(state, console, links, [this](int j) { return tcpStates.value(j, TcpElementState::Closed); },
                              StationFilePath(Program()), StationMonitor::StatusPagePath(Program()));
    }
    // The station on panel p was last heard that many seconds ago.
    void Heard(int p, int secondsAgo) {
        // Both stamps are needed: the wall-clock one ends up as the station's stored time, the
        // steady one decides whether the panel is green or red.
        state.panelLastHeard[size_t(p)] = Now().addSecs(-secondsAgo);
        state.panelHeardAt[size_t(p)] = SteadyMs() - secondsAgo * 1000;
    }
    // A steady-clock stamp in milliseconds, the unit of the state's receive and send times.
    static qint64 Ago(int seconds) { return SteadyMs() - seconds * 1000; }

    FixedClock clock{MakeDateTime(2026, 12, 13, 7, 30, 0)};
    QTemporaryDir dir;
    // Must stay above console, which takes its number of panels from this state's plan; members
    // are built in the order they are declared.
    ReaderState state{editions::Sql().channels};
    ConsoleModel console{state.Plan().panels};
    FakeLinks links;
    QMap<int, TcpElementState> tcpStates;
};

TEST_F(MonitorTest, StatusPageByteForByte) {
    Heard(7, 30);  // 07:29:30
    StationMonitor monitor = Make();
    monitor.Tick();
    QFile expected(q(KELVANE_TEST_DATA "/StnStatus.expected.inc"));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    const QByteArray got = Read(dir.filePath(q("WebReport/StnStatus.inc")));
    EXPECT_EQ(got, expected.readAll());
    // Naming a path in KELVANE_KEEP_PAGE leaves a copy of the page there, even after a mismatch,
    // because EXPECT_EQ lets the test go on.
    if (const QString keep = qEnvironmentVariable("KELVANE_KEEP_PAGE"); !keep.isEmpty()) {
        QFile out(keep);
        out.open(QIODevice::WriteOnly);
        out.write(got);
    }
    EXPECT_FALSE(QDir(dir.filePath(q("WebReport"))).entryList(QDir::Files).size() != 1);  // nothing left beside it
}

TEST_F(MonitorTest, ColoursOnlineFlagsAndStationFile) {
    // One second on either side of the two-minute limit: 119 s is still green and online, 121 s is
    // red and offline.
    Heard(7, 119);
    Heard(8, 121);
    state.stations[7].lastTime = ToDays(Now().addSecs(-119));
    // Index 9 is panel 10. A caption of spaces counts as none.
    console.panels[9].caption = q("   ");
    StationMonitor monitor = Make();
    monitor.Tick();
    EXPECT_EQ(console.panels[6].background, (Rgb{130, 255, 130}));
    EXPECT_EQ(console.panels[7].background, (Rgb{255, 130, 130}));
    EXPECT_EQ(console.panels[0].background, (Rgb{255, 130, 130}));  // never heard: red from the first tick
    EXPECT_EQ(console.panels[9].background, (Rgb{255, 255, 100}));  // no caption
    // Online is stored as -1 and offline as 0, in memory and in the file alike.
    EXPECT_EQ(state.stations[7].online, -1);
    EXPECT_EQ(state.stations[8].online, 0);

    // The file holds records 1 .. 100 (record 10 skipped, its panel has no caption).
    const QByteArray file = Read(StationFilePath(Program()));
    ASSERT_EQ(file.size(), 100 * 45);
    // Records are 45 bytes and station n starts at (n - 1) * 45, so station 7 is at byte 270 and
    // the skipped station 10 at byte 405. The skipped one stays as zeros, which keeps the later
    // records in their places.
    const StationRecord seven = DecodeStationRecord(file.mid(6 * 45, 45));
    // Names are padded with spaces to ten characters.
    EXPECT_EQ(seven.stnName, q("ESD01     "));
    EXPECT_EQ(seven.online, -1);
    EXPECT_DOUBLE_EQ(seven.lastTime, ToDays(Now().addSecs(-119)));
    EXPECT_EQ(file.mid(9 * 45, 45), QByteArray(45, '\0'));
    EXPECT_EQ(DecodeStationRecord(file.mid(7 * 45, 45)).online, 0);
}

// The wall clock stepped by a person or a time service neither ends nor
// stretches a silence: a dead station turns red after two minutes, a live
// one stays green; the stored time is still the wall clock's.
TEST_F(MonitorTest, WallClockStepsLeaveSilencesAlone) {
    struct Case {
        const char* name;
        int step;     // seconds the wall clock is set by
        int silence;  // seconds that then pass
        bool red;
    };
    const Case cases[] = {
        {"back an hour, then two minutes and a second", -3600, 121, true},
        {"forward two hours, then ten seconds", 7200, 10, false},
        {"back an hour, then ten seconds", -3600, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock carries on from the case before, so the station has to be heard afresh each
        // time.
        Heard(7, 0);
        const DateTime heard = state.panelLastHeard[7];
        // Set steps the wall clock alone, Advance moves the steady clock too. In the first case
        // the wall clock goes from 07:30:00 to 06:30:00 and on to 06:32:01, which is before the
        // station was heard, yet 121 steady seconds have passed and the panel is red. In the
        // second the wall clock is 7210 s ahead, but only 10 s have passed and it stays green.
        clock.Set(Now().addSecs(c.step));
        clock.Advance(c.silence);
        StationMonitor monitor = Make();
        monitor.Tick();
        EXPECT_EQ(console.panels[6].background, c.red ? (Rgb{255, 130, 130}) : (Rgb{130, 255, 130}));
        EXPECT_EQ(state.stations[7].online, c.red ? 0 : -1);
        // The stored time is the one noted before the step; it isn't corrected for it.
        EXPECT_DOUBLE_EQ(state.stations[7].lastTime, ToDays(heard));
    }
}

// A full disk: the page is written whole or not at all, the last one stays
// for the web server, and the failure is told once a minute.
TEST_F(MonitorTest, FullDiskKeepsTheLastPage) {
    const QString web = dir.filePath(q("WebReport"));
    // Mounting needs root, and the user is checked first so that mount isn't even run for others.
    // The small file system covers WebReport only, so the station file still has room.
    if (geteuid() != 0 || QProcess::execute(q("mount"), {q("-t"), q("tmpfs"), q("-o"), q("size=128k"), q("tmpfs"), web}) != 0)
        GTEST_SKIP() << "no small file system can be mounted here";
    // Unmounts on every way out, a failed ASSERT included. It runs before the fixture's temporary
    // directory is removed, and after the files and the monitor declared below it are gone.
    struct Unmount {
        QString at;
        ~Unmount() { QProcess::execute(q("umount"), {at}); }
    } unmount{web};
    // Fills every row, so that the page is too big for the space the filler leaves.
    for (int p = 1; p <= state.Plan().panels; ++p) {
        state.stations[size_t(p)].SetName(QStringLiteral("GATE%1").arg(p));
        state.stations[size_t(p)].SetDesc(u"a description as long as a site writes them");
    }
    QStringList errors;
    StationMonitor monitor = Make();
    monitor.onError = [&](const QString& text) { errors << text; };
    const QString page = StationMonitor::StatusPagePath(Program());
    {
        QFile old(page);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the last page\r\n");
    }
    // Room for a part of the page only.
    QFile filler(web + q("/filler"));
    // Unbuffered, so that each block goes to the file system at once. 25 blocks of 4096 bytes take
    // 102400 of the 131072 bytes, leaving less than 28 KiB.
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'x');
    for (int i = 0; i < 25; ++i) filler.write(block);
    filler.close();

    monitor.Tick();
    EXPECT_EQ(Read(page), QByteArray("the last page\r\n"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(page)) << qPrintable(errors[0]);
    // The two files are the old page and the filler. Hidden ones are listed too, so a temporary
    // file with a leading dot would be noticed.
    EXPECT_EQ(QDir(web).entryList(QDir::Files | QDir::Hidden).size(), 2);  // nothing half-written beside it

    clock.Advance(5);
    monitor.Tick();
    EXPECT_EQ(errors.size(), 1);  // not again within the minute
    // Now 65 s after the first message, so the failure is told again. Three ticks have failed in
    // all; the 2 in the text fits the one held back at 5 s plus this one.
    clock.Advance(60);
    monitor.Tick();
    EXPECT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[1].contains(q("(2 time(s)"))) << qPrintable(errors[1]);

    QFile::remove(web + q("/filler"));  // room again: the whole page
    // The clock hasn't moved since the last failure: a failed write doesn't delay the next
    // attempt.
    monitor.Tick();
    EXPECT_TRUE(Read(page).endsWith("</table>\r\n"));
}

// The station file and the colours must not depend on the page, so a site without a web server
// still gets both.
TEST_F(MonitorTest, MissingWebReportFolderSkipsOnlyThePage) {
    QDir(dir.filePath(q("WebReport"))).removeRecursively();
    StationMonitor monitor = Make();
    monitor.Tick();
    EXPECT_FALSE(QFile::exists(dir.filePath(q("WebReport/StnStatus.inc"))));
    EXPECT_EQ(Read(StationFilePath(Program())).size(), 100 * 45);
    EXPECT_EQ(console.panels[0].background, (Rgb{255, 130, 130}));
}

// Each site may keep its page in a folder of its own (KELVANE_WEBREPORT);
// a relative folder is taken from the program directory.
TEST(StatusPagePath, BesideTheProgramDirectoryOrInTheSitesFolder) {
    // For "../www/" the path climbs from /var/lib/kelvane/site1 to /var/lib/kelvane/www; the dots
    // are resolved and the closing slash isn't doubled.
    struct Case {
        const char* folder;
        const char* path;
    } cases[] = {
        {"", "/var/lib/kelvane/WebReport/StnStatus.inc"},
        {"/var/lib/kelvane/site1/WebReport", "/var/lib/kelvane/site1/WebReport/StnStatus.inc"},
        {"WebReport", "/var/lib/kelvane/site1/WebReport/StnStatus.inc"},
        {"../www/", "/var/lib/kelvane/www/StnStatus.inc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(StationMonitor::StatusPagePath(q("/var/lib/kelvane/site1"), q(c.folder)), q(c.path));
    }
}

TEST_F(MonitorTest, PollsFollowTheirTimeRules) {
    // Element 3 meets all the conditions for a poll. Element 4 is connected but received something
    // 4 s ago, and element 5 is only listening, so each shows one condition that stops it.
    tcpStates = {{3, TcpElementState::Connected}, {4, TcpElementState::Connected}, {5, TcpElementState::Listening}};
    for (int p = 1; p <= state.Plan().panels; ++p) Heard(p, 0);
    // A single panel silent for over a minute is enough to have the connected links looked at.
    Heard(7, 61);  // one silent panel
    state.lastRecvTime[3] = Ago(6);
    state.lastSendTime[3] = Ago(11);
    state.lastRecvTime[4] = Ago(4);  // the link itself spoke lately
    state.lastSendTime[4] = Ago(60);
    // All serial lines but one have just spoken; element 2, at 61 s, is past its minute.
    for (int n = 0; n < 20; ++n) state.serialLastRecv[size_t(n)] = Ago(0);
    state.serialLastRecv[2] = Ago(61);

    StationMonitor monitor = Make();
    monitor.Tick();
    EXPECT_EQ(links.sent[3], kPoll);  // once, though one panel was silent
    EXPECT_FALSE(links.sent.count(4));
    EXPECT_FALSE(links.sent.count(5));
    EXPECT_EQ(links.sent[102], kPoll);
    // FakeLinks doesn't touch the state, so it is the monitor that stamps the send time. The
    // ten-second rule below rests on this stamp.
    EXPECT_EQ(state.lastSendTime[3], SteadyMs());

    clock.Advance(5);  // the 10-second rule holds back the next poll
    monitor.Tick();
    EXPECT_EQ(links.sent[3], kPoll);
    EXPECT_EQ(links.sent[102], kPoll + kPoll);  // a silent serial line on every tick
    // 5 + 6 = 11 s since the last poll, which is more than ten.
    clock.Advance(6);
    monitor.Tick();
    EXPECT_EQ(links.sent[3], kPoll + kPoll);
}

TEST(StatusPage, Pieces) {
    const DateTime t = MakeDateTime(2018, 3, 5, 14, 7, 9);
    // The colour is chosen by the web server when the page is viewed, not when it is written: red
    // once Now is more than 40 seconds past the given time. A page that is no longer rewritten
    // therefore turns red by itself.
    EXPECT_EQ(StaleColour(t), q("<% \r\ntheTime = CDate(\"14:07:09 05-Mar-2018\") %>\r\n"
                                "<% if Now - theTime > 40*1/24/60/60 then \r\nresponse.write \"#ff3333\"\r\n"
                                "else response.write \"#33ff33\"\r\nend if %>"));
    EXPECT_TRUE(StatusRow(q("x"), t).startsWith(q("<%=\"<tr>\"%><td width=65% bgcolor=<% ")));
    // The & of an entity just added must not be escaped again, or &lt; would come out as &amp;lt;.
    EXPECT_EQ(HtmlEscape(q("<%=a%>&\"'")), q("&lt;%=a%&gt;&amp;&quot;&#39;"));
}

// A real station on loopback that goes quiet; time moves by the test's clock.
TEST(MonitorWithRealLinks, QuietTcpStationIsPolledThenTurnsRed) {
    FixedClock clock(MakeDateTime(2026, 12, 13, 7, 30, 0));
    QTemporaryDir dir;
    ReaderState state{editions::Sql().channels};
    ConsoleModel console{state.Plan().panels};
    for (int p = 1; p <= state.Plan().panels; ++p) console.panels[size_t(p - 1)].caption = QStringLiteral("COMM %1 ").arg(p);
    state.stations[7].SetName(u"ESD01");
    SocketArray tcp(0, state.Plan().tcpElements);  // the kernel picks the port
    ASSERT_EQ(tcp.Listen(), SocketArray::ListenResult::Ok);
    const quint16 port = tcp.Port();
    SerialLinks serial(state.Plan().serialElements, [](int) { return QString(); });
    ReaderLinks links(state, tcp, serial);
    StationMonitor monitor(state, console, links, [&](int j) { return tcp.StateOf(j); }, StationFilePath(dir.path()),
                           StationMonitor::StatusPagePath(dir.path()));

    QTcpSocket station;
    station.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(Until([&] { return tcp.StateOf(0) == SocketArray::Connected; }));
    for (int p = 1; p <= state.Plan().panels; ++p) {
        state.panelLastHeard[size_t(p)] = Now();
        state.panelHeardAt[size_t(p)] = SteadyMs();
    }
    // Start the link's own times at now as well, so that the silence and the ten-second rule count
    // from the same moment as the panels.
    state.lastRecvTime[0] = SteadyMs();
    state.lastSendTime[0] = SteadyMs();

    QByteArray received;
    // Only the monitor's time is pinned; the socket needs real time, so up to 200 ms are allowed
    // for bytes to arrive. Received bytes add up over the calls, hence the comparisons with the
    // total. The calls below land at 60, 65, 70, 75, 76, 120 and 125 s, with polls expected at 65
    // and 76.
    auto tickAt = [&](int seconds) {
        clock.Advance(seconds);
        monitor.Tick();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!station.bytesAvailable()) station.waitForReadyRead(200);
        received += station.readAll();
    };
    tickAt(60);
    EXPECT_TRUE(received.isEmpty());  // a minute has not passed yet
    tickAt(5);
    EXPECT_EQ(received, kPoll);
    EXPECT_EQ(console.panels[6].background, (Rgb{130, 255, 130}));
    tickAt(5);
    EXPECT_EQ(received, kPoll);  // not again within ten seconds
    tickAt(5);
    EXPECT_EQ(received, kPoll);  // ten seconds are not more than ten
    tickAt(1);
    EXPECT_EQ(received, kPoll + kPoll);
    tickAt(44);  // two minutes of silence: still green
    EXPECT_EQ(console.panels[6].background, (Rgb{130, 255, 130}));
    tickAt(5);  // over two minutes
    EXPECT_EQ(console.panels[6].background, (Rgb{255, 130, 130}));
    EXPECT_EQ(state.stations[7].online, 0);
}

TEST(MonitorWithRealLinks, SilentSerialStationIsPolledOnEveryTick) {
    QTemporaryDir dir;
    PtyPair pty(dir.path());
    ASSERT_TRUE(pty.Ready());
    const QString a = pty.A(), b = pty.B();

    FixedClock clock(MakeDateTime(2026, 12, 13, 7, 30, 0));
    ReaderState state{editions::Sql().channels};
    ConsoleModel console{state.Plan().panels};
    // Only port 3 has a device, and port 3 is element 2; the other ports are given a path that
    // doesn't exist and stay closed.
    SerialLinks serial(state.Plan().serialElements, [&](int port) { return port == 3 ? a : dir.filePath(q("none")); });
    serial.OpenAll();
    ASSERT_TRUE(serial.IsOpen(2));
    SocketArray tcp(0, state.Plan().tcpElements);
    ReaderLinks links(state, tcp, serial);
    StationMonitor monitor(state, console, links, [](int) { return TcpElementState::Closed; }, StationFilePath(dir.path()),
                           StationMonitor::StatusPagePath(dir.path()));
    QSerialPort station(b);
    ASSERT_TRUE(station.open(QIODevice::ReadWrite));

    for (int tick = 0; tick < 3; ++tick) {
        clock.Advance(5);
        monitor.Tick();
        // Emptied for each tick, so each must bring a poll of its own. The ticks are 5 s apart,
        // which shows that the ten-second rule of TCP links doesn't hold for serial lines.
        QByteArray in;
        Until([&] {
            if (station.waitForReadyRead(20)) in += station.readAll();
            return in.size() >= 2;
        });
        EXPECT_EQ(in, kPoll) << tick;
    }
    station.close();
}

}  // namespace
