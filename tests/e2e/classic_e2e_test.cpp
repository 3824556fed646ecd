// The built kelvane-classic, offscreen, with stations on socat
// pseudo-terminals, against SQLite and the test MariaDB through ODBC.
// The two dialogs are driven at the window level (tests/classic), since a
// running process's modal dialog cannot be reached from here.
#include "classic/stationend.h"
#include "support/deaddevice.h"
#include "support/programrun.h"
#include "support/ptypair.h"
#include "support/testdb.h"
#include "support/testtimings.h"
#include "support/qtprint.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace kelvane;

namespace {


// kelvane-classic in a program directory of its own. Ports 2 and 6 have
// stations; the others name devices that do not exist, so that no test
// touches a real serial port.
class ClassicProcess {
public:
    ClassicProcess() {
        for (int port : {2, 6}) {
            ptys_[port] = std::make_unique<PtyPair>(dir_.path(), QStringLiteral("a%1").arg(port), QStringLiteral("b%1").arg(port));
            EXPECT_TRUE(ptys_[port]->Ready());
        }
    }
    ~ClassicProcess() { Stop(); }

    QString Dir() const { return dir_.path(); }
    // This process's environment as it is now (the test MariaDB's ODBC
    // files included), offscreen, with the program directory.
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(q("QT_QPA_PLATFORM"), q("offscreen"));
        env.insert(q("KELVANE_HOME"), dir_.path());
        env.insert(q("KELVANE_TIMINGS"), q(kTestTimings));
        env.insert(q("XDG_RUNTIME_DIR"), dir_.path());
        return env;
    }
    QStringList PortOptions() const {
        QStringList options;
        for (int port = 1; port <= 8; ++port) {
            const auto pty = ptys_.find(port);
            options << q("-serialport") << QString::number(port)
                    << (pty != ptys_.end() ? pty->second->A() : dir_.filePath(QStringLiteral("missing%1").arg(port)));
        }
        return options;
    }
    QString StationDevice(int port) const { return ptys_.at(port)->B(); }
    QString Device(int port) const { return ptys_.at(port)->A(); }
    // A station's adapter pulled out, and put back under the same names.
    void Unplug(int port) { ptys_.at(port)->Stop(); }
    bool Plug(int port) {
        ptys_[port] = std::make_unique<PtyPair>(dir_.path(), QStringLiteral("a%1").arg(port), QStringLiteral("b%1").arg(port));
        return ptys_[port]->Ready();
    }

    // Starts the program and waits until it has opened its ports.
    bool Start(const QStringList& extra = {}) {
        process_.setWorkingDirectory(dir_.path());
        process_.setProcessEnvironment(Environment());
        process_.start(q(KELVANE_CLASSIC), PortOptions() + extra);
        if (!process_.waitForStarted(10000)) return false;
        return QTest::qWaitFor([&] { return Stdout().contains("port 8: ") || process_.state() != QProcess::Running; },
                               20000) &&
               process_.state() == QProcess::Running;
    }
    // SIGTERM ends it the way "&Exit" does; the exit status.
    int Stop() {
        if (process_.state() == QProcess::NotRunning) return process_.exitCode();
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished();
            return -1;
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -2;
    }
    bool Running() const { return process_.state() == QProcess::Running; }
    const QByteArray& Stdout() {
        out_ += process_.readAllStandardOutput();
        return out_;
    }
    const QByteArray& Stderr() {
        err_ += process_.readAllStandardError();
        return err_;
    }
    bool WaitForStderr(const QByteArray& text, int count = 1, int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return Stderr().count(text) >= count; }, timeoutMs);
    }

    // Runs the program to its end (for --help and refusals).
    static int RunToEnd(const QProcessEnvironment& env, const QString& dir, const QStringList& arguments,
                        QByteArray* out, QByteArray* err) {
        return RunProgramToEnd(q(KELVANE_CLASSIC), dir, env, arguments, out, err);
    }

private:
    QTemporaryDir dir_;
    std::map<int, std::unique_ptr<PtyPair>> ptys_;
    QProcess process_;
    QByteArray out_, err_;
};

// The program and its database: on SQLite the default "sqlite:esd.db" in
// the program directory, made by kelvane-db; on MariaDB the default ODBC
// source of the test server.
class ClassicE2E : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        QStringList extra;
        if (GetParam() == Backend::Sqlite) {
            QProcess tool;
            tool.setWorkingDirectory(program->Dir());
            tool.start(q(KELVANE_DB_TOOL), {q("init"), q("sqlite:esd.db"), q("--demo")});
            ASSERT_TRUE(tool.waitForFinished(60000));
            ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
            ASSERT_FALSE(own.Open(q("sqlite:esd.db"), {}, {}, program->Dir()));
        } else {
            mariadb = std::make_unique<FreshDatabase>(Backend::MariaDb);
            ASSERT_TRUE(mariadb->Error().isEmpty()) << qPrintable(mariadb->Error());
            extra << q("-dsn") << mariadb->Info().connectionString;
        }
        Exec(q("INSERT INTO employee (card_no, emp_id, emp_name, department, status) "
               "VALUES ('12''34', 'EQ1', 'Dan O''Neil', 'QA', 'ACTIVE')"));
        Exec(q("INSERT INTO employee (card_no, emp_id, emp_name, department, status) "
               "VALUES ('700001', 'E700001', 'J\xfcrgen', 'QA', 'ACTIVE'), "
               "('700002', 'E700002', 'J\xfcrgen M\xfcller-B\xf6hm', 'QA', 'ACTIVE')"));
        ASSERT_TRUE(program->Start(extra)) << program->Stderr().constData();
    }
    void TearDown() override {
        if (program) {
            EXPECT_EQ(program->Stop(), 0);
        }
    }
    DbConnection& Db() { return mariadb ? mariadb->Connection() : own; }
    void Exec(const QString& sql) {
        const DbError e = Db().Execute(sql);
        ASSERT_FALSE(e) << qPrintable(e.Text());
    }
    // The row of a card, the columns the reader writes after timedate.
    QStringList Row(const QString& card, QDateTime* timedate = nullptr) {
        DbCursor c;
        EXPECT_FALSE(Db().Query(q("SELECT timedate, cardno, emp_id, emp_name, dept_id, sup_id, sup_name, WS, LF, RF, stnNo "
                                  "FROM ESDResult WHERE cardno = ?"),
                                {card}, c));
        QStringList row;
        if (!c.Next()) return row;
        const QVariant stamp = c.Value(0).value;
        if (timedate)
            *timedate = stamp.typeId() == QMetaType::QDateTime
                            ? stamp.toDateTime()
                            : QDateTime::fromString(stamp.toString().left(19), q("yyyy-MM-dd HH:mm:ss"));
        for (int i = 1; i < 11; ++i) row << c.Value(i).value.toString();
        return row;
    }
    int Rows() {
        DbCursor c;
        EXPECT_FALSE(Db().Query(q("SELECT COUNT(*) FROM ESDResult"), {}, c));
        return c.Next() ? c.Value(0).value.toInt() : -1;
    }

    std::unique_ptr<ClassicProcess> program = std::make_unique<ClassicProcess>();
    std::unique_ptr<FreshDatabase> mariadb;
    DbConnection own;
};

TEST_P(ClassicE2E, RepliesAndRows) {
    // No tray offscreen, as a service runs it: nothing for the journal, and
    // the stations are served regardless.
    EXPECT_EQ(program->Stderr().count("Unable to add icon to system tray!"), 0) << program->Stderr().constData();
    EXPECT_EQ(program->Stderr().count("This plugin does not support"), 0) << program->Stderr().constData();

    // The simulator, as a site engineer commissions a gate.
    QProcess simulator;
    simulator.start(q(KELVANE_STATION), {q("--serial"), program->StationDevice(2), q("--classic"), q("--station"), q("001"),
                                         q("test"), q("173644"), q("P"), q("FL"), q("FH")});
    ASSERT_TRUE(simulator.waitForFinished(30000));
    const QByteArray printed = simulator.readAllStandardOutput();
    EXPECT_EQ(simulator.exitCode(), 0) << printed.constData();
    EXPECT_TRUE(printed.contains("-> 173644<CR><LF>P FL FH 001#\n<- Anna Keller     $SW<CR>\n")) << printed.constData();

    StationEnd station(program->StationDevice(2));
    ASSERT_TRUE(station.Open());
    struct Case {
        const char* name;
        QByteArray record;
        QByteArray reply;
    };
    const Case cases[] = {
        {"name cut to 15 and padded to 16", "100001\r\nP FL FH 002#", "Maximilian Ober $SW\r"},
        {"no code of their own: the department's", "100002\r\nP P P 002#", "Li Wei          $W\r"},
        {"three-letter name", "100003\r\nP P P 002#", "Bob             $S\r"},
        {"unknown card", "999999\r\nF F F 002#", "                $\r"},
        {"a quote in the card", "12'34\r\nP P P 002#", "Dan O'Neil      $S\r"},
        {"SQL in the card", "x' OR '1'='1\r\nP P P 002#", "                $\r"},
        {"a name outside ASCII: one byte a letter, still 16", "700001\r\nP P P 002#", "J\xfcrgen          $S\r"},
        {"cut to 15 letters, not bytes", "700002\r\nP P P 002#", "J\xfcrgen M\xfcller-B $S\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        station.Send(c.record);
        EXPECT_EQ(station.Replies(), c.reply);
    }

    const QDateTime before = QDateTime::currentDateTime().addSecs(-60);
    QDateTime timedate;
    EXPECT_EQ(Row(q("100001"), &timedate), (QStringList{q("100001"), q("E100001"), q("Maximilian Oberhofer"), q("PROD"),
                                                        q("SUP10"), q("Paula Grant"), q("P"), q("FL"), q("FH"), q("002")}));
    EXPECT_TRUE(timedate > before && timedate <= QDateTime::currentDateTime()) << qPrintable(timedate.toString());
    EXPECT_EQ(Row(q("999999")), (QStringList{q("999999"), q(""), q(""), q(""), q(""), q(""), q("F"), q("F"), q("F"), q("002")}));
    EXPECT_EQ(Row(q("x' OR '1'='1")).value(1), q(""));
    EXPECT_EQ(Row(q("173644")).value(9), q("001"));
    EXPECT_EQ(Row(q("700002")).value(2), QString::fromLatin1("J\xfcrgen M\xfcller-B\xf6hm"));
    EXPECT_EQ(Rows(), 9);
}

// Nothing happens until the "#" has come, ticks later. Records queued ahead
// of the split one pace its pieces: only one record goes per tick, so each
// reply marks a tick, and the next piece is sent after it.
TEST_P(ClassicE2E, RecordSplitOverTicks) {
    StationEnd station(program->StationDevice(2));
    station.Send("100001\r\nP P P 002#100002\r\nP P P 002#100003\r\nP P P 002#1736");
    const std::pair<QByteArray, QByteArray> paced[] = {
        {"Maximilian Ober $SW\r", "44\r"}, {"Li Wei          $W\r", "\nP FL"}, {"Bob             $S\r", " FH 0"}};
    for (const auto& [reply, piece] : paced) {
        EXPECT_EQ(station.Replies(), reply);
        station.Send(piece);
    }
    EXPECT_EQ(Rows(), 3);
    station.Send("02#");
    // The next bytes back are the one reply.
    EXPECT_EQ(station.Replies(), QByteArray("Anna Keller     $SW\r"));
    EXPECT_EQ(Row(q("173644")).mid(6), (QStringList{q("P"), q("FL"), q("FH"), q("002")}));
    EXPECT_EQ(Rows(), 4);
}

// Text that cannot be cut is dropped, all of it in the tick that finds it,
// and told in one line on stderr; the record behind it is answered.
TEST_P(ClassicE2E, UncuttableTextIsDropped) {
    StationEnd station(program->StationDevice(2));
    station.Send("no line end#" + QByteArray(25, '#') + "173644\r\nP P P 002#");
    EXPECT_EQ(station.Replies(), QByteArray("Anna Keller     $SW\r"));
    ASSERT_TRUE(program->WaitForStderr("port 2: ")) << program->Stderr().constData();
    EXPECT_EQ(program->Stderr().count("port 2: "), 1) << program->Stderr().constData();
    EXPECT_TRUE(program->Stderr().contains(" text(s) that are no record dropped, the first: no line end#\n"))
        << program->Stderr().constData();
    EXPECT_EQ(Rows(), 1);
}

TEST_P(ClassicE2E, TwoRecordsInOneWrite) {
    StationEnd station(program->StationDevice(2));
    station.Send("173644\r\nP P P 002#\r\n100002\r\nP FL P 002#");
    EXPECT_EQ(station.Replies(2), QByteArray("Anna Keller     $SW\rLi Wei          $W\r"));
    EXPECT_EQ(Rows(), 2);
}

TEST_P(ClassicE2E, TwoPortsAtOnce) {
    StationEnd two(program->StationDevice(2)), six(program->StationDevice(6));
    two.Send("173644\r\nP P P GATE2#");
    six.Send("100003\r\nP FH P GATE6#");
    EXPECT_EQ(two.Replies(), QByteArray("Anna Keller     $SW\r"));
    EXPECT_EQ(six.Replies(), QByteArray("Bob             $S\r"));
    EXPECT_EQ(Row(q("173644")).value(9), q("GATE2"));
    EXPECT_EQ(Row(q("100003")).mid(6), (QStringList{q("P"), q("FH"), q("P"), q("GATE6")}));
}

// The result table away: no reply and one line on stderr per test; both
// ports answer again once it is back.
TEST_P(ClassicE2E, DatabaseFailureLeavesPortsServing) {
    StationEnd two(program->StationDevice(2)), six(program->StationDevice(6));
    Exec(q("ALTER TABLE ESDResult RENAME TO esdresult_away"));
    two.Send("173644\r\nP P P 002#");
    six.Send("100002\r\nP P P 006#");
    ASSERT_TRUE(program->WaitForStderr(" not recorded, no reply: ", 2)) << program->Stderr().constData();
    Exec(q("ALTER TABLE esdresult_away RENAME TO ESDResult"));
    two.Send("100003\r\nP P P 002#");
    six.Send("100003\r\nP P P 006#");
    EXPECT_EQ(two.Replies(), QByteArray("Bob             $S\r"));
    EXPECT_EQ(six.Replies(), QByteArray("Bob             $S\r"));
    EXPECT_TRUE(program->Running());
}

INSTANTIATE_TEST_SUITE_P(Backends, ClassicE2E, ::testing::Values(Backend::Sqlite, Backend::MariaDb),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

// A station's adapter unplugged and plugged back: the port is tried again,
// quietly, and serves the new device. A plain file at the device's path
// meanwhile shows a try that fails.
TEST(ClassicSerial, LostPortComesBack) {
    ClassicProcess program;
    QProcess tool;
    tool.setWorkingDirectory(program.Dir());
    tool.start(q(KELVANE_DB_TOOL), {q("init"), q("sqlite:esd.db"), q("--demo")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
    ASSERT_TRUE(program.Start()) << program.Stderr().constData();
    const QString device = program.Device(2);
    {
        StationEnd station(program.StationDevice(2));
        station.Send("173644\r\nP P P 002#");
        EXPECT_EQ(station.Replies(), QByteArray("Anna Keller     $SW\r"));
    }

    program.Unplug(2);
    ASSERT_TRUE(program.WaitForStderr("port 2: the line failed and is closed: ")) << program.Stderr().constData();
    {
        DeadDevice dead(device);
        ASSERT_TRUE(dead.Ready());
        EXPECT_TRUE(dead.WaitForOpen(15000)) << "the port was not tried again";
    }
    ASSERT_TRUE(program.Plug(2));
    EXPECT_TRUE(program.WaitForStderr("port 2: " + device.toLocal8Bit() + " open again\n", 1, 15000))
        << program.Stderr().constData();
    StationEnd station(program.StationDevice(2));
    ASSERT_TRUE(station.Open());
    station.Send("100003\r\nP P P 002#");
    EXPECT_EQ(station.Replies(), QByteArray("Bob             $S\r"));

    // One line when it went, one when it came back, none for the try between.
    EXPECT_EQ(program.Stderr().count("port 2: "), 2) << program.Stderr().constData();
    EXPECT_EQ(program.Stop(), 0);
}

// --help and --version come before anything else: with no display at all.
TEST(ClassicStart, HelpAndVersionNeedNoDisplay) {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(q("QT_QPA_PLATFORM"));
    env.remove(q("DISPLAY"));
    env.remove(q("WAYLAND_DISPLAY"));
    QByteArray out, err;
    EXPECT_EQ(ClassicProcess::RunToEnd(env, dir.path(), {q("--help")}, &out, &err), 0) << err.constData();
    for (const char* text : {"usage: kelvane-classic", "-serialport N DEVICE", "-dsn SOURCE", "kelvane-classic.INI",
                             "KELVANE_HOME"})
        EXPECT_TRUE(out.contains(text)) << text;
    EXPECT_EQ(ClassicProcess::RunToEnd(env, dir.path(), {q("-dsn"), q("x"), q("--version")}, &out, &err), 0);
    EXPECT_TRUE(out.startsWith("kelvane-classic 1.")) << out.constData();
}

TEST(ClassicStart, Refusals) {
    ClassicProcess program;
    QByteArray out, err;

    EXPECT_EQ(ClassicProcess::RunToEnd(program.Environment(), program.Dir(), {q("-port"), q("8001")}, &out, &err), 2);
    EXPECT_TRUE(err.contains("unknown option \"-port\"")) << err.constData();

    // A database that cannot be opened ends start-up, saying which one and
    // never the password.
    EXPECT_EQ(ClassicProcess::RunToEnd(program.Environment(), program.Dir(),
                                       program.PortOptions() + QStringList{q("-dsn"), q("DSN=nosuchsource;PWD=s3cret;"),
                                                                           q("-userid"), q("esd"), q("-password"),
                                                                           q("s3cret")},
                                       &out, &err),
              1);
    EXPECT_TRUE(err.contains("cannot open the database DSN=nosuchsource;PWD=***;")) << err.constData();
    EXPECT_FALSE(err.contains("s3cret")) << err.constData();

    // No esd.db in the program directory: refused, not made empty.
    EXPECT_EQ(ClassicProcess::RunToEnd(program.Environment(), program.Dir(), program.PortOptions(), &out, &err), 1);
    EXPECT_TRUE(err.contains("cannot open the database sqlite:esd.db: ")) << err.constData();
    EXPECT_TRUE(err.contains("there is no database file ")) << err.constData();
    EXPECT_FALSE(QFile::exists(QDir(program.Dir()).filePath(q("esd.db"))));

    // A second start in the same program directory ends at once, without a
    // window, with one stderr line naming the directory and status 3.
    QFile empty(QDir(program.Dir()).filePath(q("esd.db")));  // an empty SQLite database is one
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    ASSERT_TRUE(program.Start());
    EXPECT_EQ(ClassicProcess::RunToEnd(program.Environment(), program.Dir(), program.PortOptions(), &out, &err), 3);
    EXPECT_TRUE(out.isEmpty()) << out.constData();
    EXPECT_EQ(err.count('\n'), 1) << err.constData();
    EXPECT_TRUE(err.startsWith("kelvane-classic: ")) << err.constData();
    EXPECT_TRUE(err.contains(QDir(program.Dir()).absolutePath().toLocal8Bit())) << err.constData();
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
