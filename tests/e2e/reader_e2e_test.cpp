// The built kelvane-sql, offscreen, driven over TCP, a pseudo-terminal and
// a real MariaDB through ODBC.
#include "readerprocess.h"
#include "support/qtprint.h"

#include "support/deaddevice.h"
#include "support/events.h"
#include "support/ptypair.h"
#include "support/testdb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {


class ReaderE2E : public ::testing::Test {
protected:
    void SetUp() override {
        reader.CreateDemoDatabase();
        reader.WriteSettings(q("sqlite:esd.db"), {q("-logindata TRUE"), q("-serialport 4 ") + reader.Path(q("no-such-tty"))});
        ASSERT_TRUE(reader.Start()) << reader.Stderr().constData();
    }
    ReaderProcess reader;
};

TEST_F(ReaderE2E, TcpStationIsServed) {
    TcpStation station(reader.Port());
    ASSERT_TRUE(station.Connected());
    EXPECT_TRUE(QFile::exists(reader.Path(q("stnset.dat"))));  // created at start-up
    EXPECT_TRUE(reader.Log(q("ErrCode")).contains("Serial port 4 (")) << reader.Log(q("ErrCode")).constData();

    station.Send("DevName$ESD01x\r");
    EXPECT_EQ(station.ReadUntil([](const QByteArray& in) { return in.size() >= 2; }), QByteArray("\x0f\r"));

    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01/1 #");
    ExpectVerdict(station.Verdict(), "Anna Keller    $pPQSW");
    EXPECT_EQ(reader.Count(q("SELECT COUNT(*) FROM ESDResult WHERE cardno = '173644' AND result = 'Pass'")), 1);
    EXPECT_TRUE(reader.Log(q("ScanCard")).contains(": 173644\r\n"));
    EXPECT_TRUE(reader.Log(q("20")).contains("Result:173644\r\n5.00 8.00 4.10 ESD01/1 #\r\n\r\n"));  // raw records

    station.Send("Result:100001\r\n7 8 4 @2018-03-05 14:07:09 ESD01 #");
    EXPECT_EQ(station.Verdict(), QByteArray("!*\r"));
    EXPECT_EQ(reader.Count(q("SELECT COUNT(*) FROM ESDResult WHERE timedate LIKE '2018-03-05 14:07:09.%'")), 1);

    // A record in pieces is answered once it is whole.
    for (const char* piece : {"Resu", "lt:555\r", "\n5.00 8.00", " 4.10 ES", "D01 #"}) {
        station.Send(piece);
        QThread::msleep(60);
    }
    ExpectVerdict(station.Verdict(), "Not IN DATABASE$pPQSW");

    // The simulator drives the same road.
    const StationRun run = RunStation({q("--tcp"), QStringLiteral("127.0.0.1:%1").arg(reader.Port()), q("--station"),
                                       q("EXIT01"), q("test"), q("100002"), q("5"), q("8"), q("4")});
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.out.contains("<- !Exit - Li Wei         $bBC-@")) << run.out.constData();
    EXPECT_EQ(reader.Count(q("SELECT COUNT(*) FROM exitresult WHERE cardno = '100002'")), 1);
}

// A commissioning script on standard input: every line's bytes go out in
// turn, and every answer is printed after what asked for it.
TEST_F(ReaderE2E, SimulatorScript) {
    const QString at = QStringLiteral("127.0.0.1:%1").arg(reader.Port());
    const StationRun run = RunStation({q("--tcp"), at, q("--station"), q("ESD07"), q("script"), q("-")},
                                      "# the gate's first tests\n"
                                      "heartbeat\n"
                                      "  test 173644 5.00 8.00 4.10\n"
                                      "\n"
                                      "test 100002 5 8 4 EXIT01\n"
                                      "test 100001 7 8 4 ESD02 @2018-03-05 14:07:09\n"
                                      "raw Result:555\\r\\n5.00 8.00 4.10 ESD07 #\n"
                                      "heartbeat\n"
                                      "wait 1\n"
                                      "silent-heartbeat\n");
    EXPECT_EQ(run.code, 0) << run.out.constData();
    const QString stamp = q(R"(@\d\d/\d\d/\d\d \d\d:\d\d:\d\d<CR><CR>)");
    const QStringList lines{
        q(R"(-> DevName\$ESD07x<CR>)"),
        q(R"(<- <0x0f><CR>)"),
        q(R"(-> Result:173644<CR><LF>5\.00 8\.00 4\.10 ESD07 #)"),
        q(R"(<- !Anna Keller    \$pPQSW)") + stamp,
        q(R"(-> Result:100002<CR><LF>5 8 4 EXIT01 #)"),
        q(R"(<- !Exit - Li Wei         \$bBC-)") + stamp,
        q(R"(-> Result:100001<CR><LF>7 8 4 @2018-03-05 14:07:09 ESD02 #)"),
        q(R"(<- !\*<CR>)"),
        q(R"(-> Result:555<CR><LF>5\.00 8\.00 4\.10 ESD07 #)"),
        q(R"(-> DevName\$ESD07x<CR>)"),
        q(R"(<- !Not IN DATABASE\$pPQSW)") + stamp + q(R"(<0x0f><CR>)"),
        q(R"(-> ADevName\$ESD07x<CR>)"),
    };
    const QStringList printed = QString::fromLatin1(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(printed.size(), lines.size()) << run.out.constData();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(lines[i])).match(printed[i]).hasMatch())
            << qPrintable(printed[i]) << "\n  !~ " << qPrintable(lines[i]);
    }
    EXPECT_EQ(reader.Count(q("SELECT COUNT(*) FROM exitresult WHERE cardno = '100002'")), 1);
    EXPECT_EQ(reader.Count(q("SELECT COUNT(*) FROM ESDResult WHERE timedate LIKE '2018-03-05 14:07:09.%'")), 1);
}

// What the simulator refuses to run, and what it says about it.
TEST_F(ReaderE2E, SimulatorRefusals) {
    const QString at = QStringLiteral("127.0.0.1:%1").arg(reader.Port());
    // A port this test holds without listening on it: nobody answers there.
    QTcpSocket unheard;
    ASSERT_TRUE(unheard.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
    const QString nobody = QStringLiteral("127.0.0.1:%1").arg(unheard.localPort());
    struct Case {
        QStringList arguments;
        QByteArray script;
        int code;
        const char* said;  // on stderr
    };
    const Case cases[] = {
        {{q("test"), q("1"), q("2"), q("3"), q("4")}, {}, 2, "give one of --tcp HOST:PORT or --serial DEVICE"},
        {{q("--tcp"), at, q("--serial"), q("x"), q("heartbeat")}, {}, 2,
         "give one of --tcp HOST:PORT or --serial DEVICE"},
        {{q("--tcp"), at}, {}, 2, "no command"},
        {{q("--tcp"), q("127.0.0.1"), q("heartbeat")}, {}, 2, "--tcp needs HOST:PORT"},
        {{q("--tcp"), q(":8001"), q("heartbeat")}, {}, 2, "--tcp needs HOST:PORT"},
        {{q("--tcp"), at, q("--classic"), q("heartbeat")}, {}, 2, "classic stations send no heartbeat"},
        {{q("--tcp"), at, q("--classic"), q("load")}, {}, 2, "classic stations send no heartbeat"},
        {{q("--tcp"), at, q("idle"), q("--stations"), q("2")}, {}, 2,
         "idle needs --tcp, --stations N and --duration S"},
        {{q("--tcp"), at, q("load"), q("--stations"), q("2"), q("--duration"), q("1")}, {}, 2,
         "load needs --tcp, --stations N, --rate R and --duration S"},
        {{q("--tcp"), at, q("listen")}, {}, 2, "listen needs MS"},
        {{q("--tcp"), at, q("listen"), q("-5")}, {}, 2, "listen needs MS"},
        {{q("--tcp"), at, q("test"), q("173644"), q("5")}, {}, 2, "test needs CARD WS LF RF"},
        {{q("--tcp"), at, q("--classic"), q("test"), q("1"), q("2"), q("3"), q("4"), q("--mode"), q("1")}, {}, 2,
         "classic records have no --stored or --mode"},
        {{q("--tcp"), at, q("script")}, {}, 2, "script needs FILE"},
        {{q("--tcp"), at, q("script"), q("no-such-script")}, {}, 2, "cannot read no-such-script"},
        {{q("--tcp"), at, q("script"), q("-")}, "heartbeat\njump 3\n", 2, "cannot read script line: jump 3"},
        {{q("--tcp"), at, q("--classic"), q("script"), q("-")}, "test 1 2 3 4 @2018-03-05 14:07:09\n", 2,
         "not in the classic form: test 1 2 3 4"},
        {{q("--tcp"), at, q("fly")}, {}, 2, "unknown command"},
        {{q("--tcp"), nobody, q("fly")}, {}, 1, "cannot connect to 127.0.0.1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.arguments.join(QLatin1Char(' '))));
        QProcess p;
        p.start(q(KELVANE_STATION), c.arguments);
        ASSERT_TRUE(p.waitForStarted());
        p.write(c.script);
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.code);
        const QByteArray said = p.readAllStandardError();
        EXPECT_TRUE(said.startsWith(QByteArray(QByteArray("kelvane-station: ") + c.said))) << said.constData();
    }
}

// The benchmark's many stations: every test answered and recorded once,
// every heartbeat answered.
TEST_F(ReaderE2E, ManyStationsAtOnce) {
    const QString at = QStringLiteral("127.0.0.1:%1").arg(reader.Port());
    const StationRun load = RunStation({q("--tcp"), at, q("load"), q("--stations"), q("8"), q("--rate"), q("4"),
                                        q("--duration"), q("2")});
    EXPECT_EQ(load.code, 0) << load.out.constData();
    const QRegularExpressionMatch counts =
        QRegularExpression(q(R"(tests sent (\d+), verdicts (\d+), unanswered 0)")).match(QString::fromLatin1(load.out));
    ASSERT_TRUE(counts.hasMatch()) << load.out.constData();
    EXPECT_EQ(counts.captured(1), counts.captured(2));
    EXPECT_GE(counts.captured(1).toInt(), 8);
    EXPECT_EQ(reader.Count(q("SELECT COUNT(*) FROM ESDResult WHERE stnNo LIKE 'LD%'")), counts.captured(1).toInt());

    const StationRun idle = RunStation({q("--tcp"), at, q("idle"), q("--stations"), q("8"), q("--duration"), q("2"),
                                        q("--every"), q("500")});
    EXPECT_EQ(idle.code, 0) << idle.out.constData();
    EXPECT_TRUE(QRegularExpression(q(R"(heartbeats sent (\d+), answered \1$)"))
                    .match(QString::fromLatin1(idle.out).trimmed())
                    .hasMatch())
        << idle.out.constData();
}

TEST_F(ReaderE2E, FloodWithoutMarkerLeavesTheChannelWorking) {
    TcpStation station(reader.Port());
    const QByteArray junk(1024 * 1024, 'x');
    for (int i = 0; i < 100; ++i) station.Send(junk);  // 100 MB with no message in it
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    ExpectVerdict(station.Verdict(), "Anna Keller    $pPQSW");
}

// --help and --version answer before anything else: no settings file, no database.
TEST(ReaderStart, HelpAndVersion) {
    QTemporaryDir empty;
    QByteArray out, err;
    EXPECT_EQ(ReaderProcess::RunToEnd(empty.path(), QProcessEnvironment::systemEnvironment(), {q("--help")}, &out, &err), 0);
    for (const char* text : {"usage: kelvane-sql", "-dsn", "kelvane-8001.set", "KELVANE_HOME", "ErrCode", "stnset.dat"})
        EXPECT_TRUE(out.contains(text)) << text << "\n" << out.constData();
    EXPECT_TRUE(err.isEmpty()) << err.constData();
    EXPECT_EQ(ReaderProcess::RunToEnd(empty.path(), QProcessEnvironment::systemEnvironment(), {q("--version")}, &out, &err), 0);
    EXPECT_TRUE(QRegularExpression(q(R"(^kelvane-sql \d+\.\d+\.\d+\n$)")).match(QString::fromLatin1(out)).hasMatch())
        << out.constData();
    EXPECT_TRUE(QDir(empty.path()).isEmpty());
}

// The port the test picked is held by another program: the reader ends with
// status 3, and Start runs it again on another port, wherever the port was
// named (the settings file for kelvane-sql, KELVANE_PORT for kelvane-8001).
TEST(ReaderStart, TakenPortIsLeftForAnother) {
    for (const char* program : {KELVANE_SQL, KELVANE_8001}) {
        SCOPED_TRACE(program);
        QTcpServer holder;
        ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
        ReaderProcess reader{q(program)};
        reader.CreateDemoDatabase();
        reader.SetPort(holder.serverPort());
        reader.WriteSettings(q("sqlite:esd.db"));
        reader.SetEnvironment(q("KELVANE_PORT"), QString::number(reader.Port()));
        reader.SetEnvironment(q("KELVANE_DSN"), q("sqlite:esd.db"));
        ASSERT_TRUE(reader.Start()) << reader.Stderr().constData();
        EXPECT_NE(reader.Port(), holder.serverPort());
        TcpStation station(reader.Port());
        station.Send("DevName$ESD01x\r");
        EXPECT_EQ(station.ReadUntil([](const QByteArray& in) { return in.endsWith("\x0f\r"); }), QByteArray("\x0f\r"));
    }
}

TEST(ReaderStart, Refusals) {
    ReaderProcess reader;
    reader.CreateDemoDatabase();
    QByteArray out, err;

    // No settings file: one line naming the file and where it was looked for,
    // and status 2, which a service manager does not answer with a restart.
    EXPECT_EQ(ReaderProcess::RunToEnd(reader.Dir(), reader.Environment(), {}, &out, &err), 2);
    EXPECT_TRUE(err.contains("kelvane-8001.set")) << err.constData();
    EXPECT_TRUE(err.contains(QDir(reader.Dir()).canonicalPath().toLatin1()) || err.contains(reader.Dir().toLatin1()))
        << err.constData();
    EXPECT_EQ(err.count('\n'), 1);

    reader.WriteSettings(q("sqlite:esd.db"));
    struct Case {
        QStringList arguments;
        QProcessEnvironment env;
        const char* said;
    };
    QProcessEnvironment badTimings = reader.Environment();
    badTimings.insert(q("KELVANE_TIMINGS"), q("monitor=soon"));
    const Case wrong[] = {
        {{q("-port"), q("80x1")}, reader.Environment(), "80x1"},
        {{q("-port"), q("abc")}, reader.Environment(), "abc"},
        {{}, badTimings, "monitor=soon"},
    };
    for (const Case& c : wrong) {
        SCOPED_TRACE(c.said);
        EXPECT_EQ(ReaderProcess::RunToEnd(reader.Dir(), c.env, c.arguments, &out, &err), 2);
        EXPECT_TRUE(err.contains(c.said)) << err.constData();
        EXPECT_EQ(err.count('\n'), 1) << err.constData();
    }

    // The port taken by another program: status 3 and a line naming the port.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    reader.SetPort(holder.serverPort());
    EXPECT_EQ(ReaderProcess::RunToEnd(reader.Dir(), reader.Environment(), {}, &out, &err), 3);
    EXPECT_EQ(err, QByteArray("kelvane-sql: port ") + QByteArray::number(holder.serverPort()) +
                       " is in use by another program; this one ends\n");
    holder.close();

    // A database that cannot be opened stops start-up with a message; a
    // server that is down has no path to correct.
    ReaderProcess other;
    other.WriteSettings(q("dsn=nosuchsource;"));
    EXPECT_EQ(ReaderProcess::RunToEnd(other.Dir(), other.Environment(), {}, &out, &err), 1);
    EXPECT_TRUE(err.contains("cannot open the database")) << err.constData();
    EXPECT_FALSE(err.contains("path")) << err.constData();
}

// A -serialport line that names no station port or no device is ignored,
// and said so on stderr, one line each; a good line is not mentioned.
TEST(ReaderStart, BadSerialPortLinesAreTold) {
    for (const char* program : {KELVANE_SQL, KELVANE_800D}) {
        SCOPED_TRACE(program);
        ReaderProcess reader{q(program)};
        reader.CreateDemoDatabase();
        struct Case {
            QString line;
            QString why;  // empty: a good line
            bool shown = true;
        };
        const Case cases[] = {
            {q("-serialport x /dev/ttyUSB0"), q("\"x\" is not a station port number (3 to 16)")},
            {q("-serialport 2 /dev/ttyUSB0"), q("\"2\" is not a station port number (3 to 16)")},
            {QStringLiteral("-serialport 6 %1").arg(reader.Path(q("gate6"))), {}},
            {q("-serialport 17 /dev/ttyUSB0"), q("\"17\" is not a station port number (3 to 16)")},
            {q("-serialport 3"), q("no device after the port number")},
            {q("-serialport"), q("no station port number (3 to 16)")},
            {q(" -serialport 4 /dev/ttyUSB1"), q("-serialport must start the line")},
            {q("-serialport s3cret -password"), q("the word after -serialport is not a station port number (3 to 16)"),
             false},
        };
        QStringList lines;
        for (const Case& c : cases) lines << c.line;
        reader.WriteSettings(q("sqlite:esd.db"), lines);
        ASSERT_TRUE(reader.Start()) << reader.Stderr().constData();
        reader.Stop();
        const QString err = QString::fromLocal8Bit(reader.Stderr());
        const QString name = QFileInfo(q(program)).fileName();
        int told = 0;
        for (int i = 0; i < int(std::size(cases)); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(qPrintable(c.line));
            const int number = i + 3;  // after the -dsn and -port lines
            const QString about = QStringLiteral("line %1 of the settings file").arg(number);
            if (c.why.isEmpty()) {
                EXPECT_FALSE(err.contains(about)) << qPrintable(err);
                continue;
            }
            ++told;
            const QString expected = QStringLiteral("%1: %2 ignored, %3%4\n")
                                         .arg(name, about, c.why,
                                              c.shown ? QStringLiteral(": \"%1\"").arg(c.line) : QString());
            EXPECT_TRUE(err.contains(expected)) << qPrintable(expected) << "\n" << qPrintable(err);
        }
        EXPECT_EQ(err.count(q(" of the settings file ignored, ")), told) << qPrintable(err);
        EXPECT_FALSE(err.contains(q("s3cret"))) << qPrintable(err);
    }
}

// A second start on the same program directory ends at once, without a
// window, with one stderr line that names the directory and a non-zero
// status; the first one goes on. Every build shares the start-up.
TEST(ReaderStart, SecondInstanceSaysWhyItEnds) {
    for (const char* program : {KELVANE_SQL, KELVANE_800D, KELVANE_8001}) {
        SCOPED_TRACE(program);
        ReaderProcess reader{q(program)};
        reader.CreateDemoDatabase();
        reader.WriteSettings(q("sqlite:esd.db"));
        reader.SetEnvironment(q("KELVANE_PORT"), QString::number(reader.Port()));
        reader.SetEnvironment(q("KELVANE_DSN"), q("sqlite:esd.db"));
        ASSERT_TRUE(reader.Start()) << reader.Stderr().constData();
        QByteArray out, err;
        EXPECT_EQ(ReaderProcess::RunToEnd(reader.Dir(), reader.Environment(), {}, &out, &err, q(program)), 3);
        EXPECT_TRUE(out.isEmpty()) << out.constData();
        EXPECT_EQ(err.count('\n'), 1) << err.constData();
        const QString name = QFileInfo(q(program)).fileName();
        EXPECT_TRUE(err.startsWith((name + q(": ")).toLatin1())) << err.constData();
        EXPECT_TRUE(err.contains(QDir(reader.Dir()).absolutePath().toLatin1())) << err.constData();
        EXPECT_TRUE(reader.Running());
    }
}

// A station on a serial line, through a socat pseudo-terminal pair.
TEST(ReaderSerial, StationOnPseudoTerminal) {
    ReaderProcess reader;
    reader.CreateDemoDatabase();
    PtyPair pty(reader.Dir());
    ASSERT_TRUE(pty.Ready());
    const QString a = pty.A(), b = pty.B();

    reader.WriteSettings(q("sqlite:esd.db"), {QStringLiteral("-serialport 5 %1").arg(a)});
    ASSERT_TRUE(reader.Start());
    const StationRun run = RunStation({q("--serial"), b, q("test"), q("173644"), q("5.00"), q("8.00"), q("4.10")});
    EXPECT_EQ(run.code, 0) << run.out.constData();
    EXPECT_TRUE(run.out.contains("<- !Anna Keller    $pPQSW@")) << run.out.constData();
    EXPECT_TRUE(run.out.contains("<CR><CR>"));

    // The line goes away: one run-loop error line, and the reader goes on.
    pty.Stop();
    QElapsedTimer clock;
    clock.start();
    while (!reader.Log(q("ErrCode")).contains("tmrChkCommErr: ") && clock.elapsed() < 10000) QThread::msleep(50);
    // The reader goes on, and every run-loop pass after the line looks at
    // the lost line again: two TCP tests answered are passes gone by.
    TcpStation station(reader.Port());
    for (int i = 0; i < 2; ++i) {
        station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
        ExpectVerdict(station.Verdict(), "Anna Keller    $pPQSW");
    }
    const QString errors = QString::fromLatin1(reader.Log(q("ErrCode")));
    EXPECT_EQ(errors.count(q("tmrChkCommErr: ")), 1) << qPrintable(errors);
    // The number and the description of that error: a failed read, or the
    // device gone, whichever the line reports first.
    EXPECT_TRUE(QRegularExpression(
                    q(R"(tmrChkCommErr: (5 - read failed|6 - device removed or no longer available) \(.*ttyA\)\r\n)"))
                    .match(errors).hasMatch()) << qPrintable(errors);
}

// Waits until the reader's ErrCode log holds text count times, or the time is up.
bool ErrCodeHolds(const ReaderProcess& reader, const QByteArray& text, int count = 1, int timeoutMs = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (reader.Log(q("ErrCode")).count(text) < count && clock.elapsed() < timeoutMs) QThread::msleep(50);
    return reader.Log(q("ErrCode")).count(text) >= count;
}

// A serial station's adapter unplugged and plugged back: the port is tried
// again, quietly, and serves the new device. A plain file at the device's
// path meanwhile shows a try that fails.
TEST(ReaderSerial, LostPortComesBack) {
    for (const char* program : {KELVANE_SQL, KELVANE_800D}) {
        SCOPED_TRACE(program);
        ReaderProcess reader{q(program)};
        reader.CreateDemoDatabase();
        auto pty = std::make_unique<PtyPair>(reader.Dir(), q("ttyGate"), q("ttyStation"));
        ASSERT_TRUE(pty->Ready());
        const QString device = pty->A(), station = pty->B();
        reader.WriteSettings(q("sqlite:esd.db"), {QStringLiteral("-serialport 5 %1").arg(device)});
        ASSERT_TRUE(reader.Start()) << reader.Stderr().constData();
        const QStringList test{q("--serial"), station, q("test"), q("173644"), q("5.00"), q("8.00"), q("4.10")};
        StationRun run = RunStation(test);
        EXPECT_TRUE(run.out.contains("<- !Anna Keller    $pPQSW@")) << run.out.constData();

        pty.reset();
        ASSERT_TRUE(ErrCodeHolds(reader, "tmrChkCommErr: ")) << reader.Log(q("ErrCode")).constData();
        {
            DeadDevice dead(device);
            ASSERT_TRUE(dead.Ready());
            EXPECT_TRUE(dead.WaitForOpen(15000)) << "the port was not tried again";
        }
        pty = std::make_unique<PtyPair>(reader.Dir(), q("ttyGate"), q("ttyStation"));
        ASSERT_TRUE(pty->Ready());
        const QByteArray back = "Serial port 5 (" + device.toLocal8Bit() + ") opened\r\n";
        EXPECT_TRUE(ErrCodeHolds(reader, back)) << reader.Log(q("ErrCode")).constData();
        run = RunStation(test);
        EXPECT_EQ(run.code, 0) << run.out.constData();
        EXPECT_TRUE(run.out.contains("<- !Anna Keller    $pPQSW@")) << run.out.constData();
        EXPECT_EQ(reader.Count(q("SELECT COUNT(*) FROM ESDResult WHERE cardno = '173644'")), 2);

        // One line when it went, one when it came back, none for the try between.
        const QByteArray errors = reader.Log(q("ErrCode"));
        EXPECT_EQ(errors.count("tmrChkCommErr: "), 1) << errors.constData();
        EXPECT_EQ(errors.count("Serial port 5 "), 1) << errors.constData();
    }
}

}  // namespace
