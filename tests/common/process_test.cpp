/*
 * Checks the process-level helpers by their outside effects: names and paths, an environment
 * override, signals, text on standard output and the exit codes of child processes. The tests
 * share one process, so changes to KELVANE_HOME and to descriptor 1 are undone before the test
 * goes on. The single-instance tests need several processes and drive a probe program, taking its
 * first output as the sign that it is up and closing its standard input to let it end.
 */
#include "common/process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <memory>
#include <string>

using namespace kelvane;

namespace {

TEST(Process, NameDirectoryAndVersion) {
    EXPECT_EQ(ProgramName(), QStringLiteral("common_tests"));
    EXPECT_TRUE(QDir(ProgramDirectory()).exists(QStringLiteral("common_tests")));
    qputenv("KELVANE_HOME", "/srv/kelvane-data");
    EXPECT_EQ(ProgramDirectory(), QStringLiteral("/srv/kelvane-data"));
    // Left set, the variable would redirect ProgramDirectory() for later tests in this process.
    qunsetenv("KELVANE_HOME");
    const Version v = ProgramVersion();
    EXPECT_GE(v.major, 1);
    EXPECT_GE(v.minor, 0);
}

// Only a session that names neither a platform nor a display runs offscreen.
TEST(Process, PlatformWithoutDisplay) {
    struct Case {
        const char* qpa;
        const char* display;
        const char* wayland;
        const char* platform;
    };
    // An empty last column means that no platform is imposed. A platform that is already named
    // wins even without a display, as in the "xcb" and "minimal" rows.
    const Case cases[] = {
        {"", "", "", "offscreen"},
        {"", ":0", "", ""},
        {"", "", "wayland-0", ""},
        {"", ":0", "wayland-0", ""},
        {"xcb", "", "", ""},
        {"offscreen", ":0", "", ""},
        {"minimal", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.qpa) + "|" + c.display + "|" + c.wayland);
        EXPECT_EQ(PlatformWithoutDisplay(QString::fromLatin1(c.qpa), QString::fromLatin1(c.display),
                                         QString::fromLatin1(c.wayland)),
                  QString::fromLatin1(c.platform));
    }
}

TEST(Process, TickCountMovesForward) {
    const quint32 first = TickCount();
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("0.05")});
    sleeper.waitForFinished();
    // For example, a first reading of 0xFFFFFFF0 and a second of 0x20 give 0x30, which is 48 ms.
    const quint32 elapsed = TickCount() - first;  // unsigned arithmetic survives the wrap
    // The sleep lasts 50 ms; 40 leaves room for a coarse clock. If sleep could not start, the wait
    // returns at once and this check fails.
    EXPECT_GE(elapsed, 40u);
    EXPECT_LT(elapsed, 60'000u);
}

// SIGTERM and SIGINT run the owner's action from the event loop, once per
// signal; an owner that is gone takes its action with it.
TEST(Process, TerminationSignalsRunTheOwnersAction) {
    // Polls for at most five seconds, so a lost signal fails the test instead of hanging it. The
    // condition is asked once more at the end, which counts a change made by the last round of
    // events.
    auto runUntil = [](const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    int first = 0, second = 0;
    auto owner = std::make_unique<QObject>();
    OnTerminationSignals(owner.get(), [&] { ++first; });
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const int before = first;
        // raise() returns only after the handler has run in this thread, so an action called
        // straight from the handler would already show in the next check.
        std::raise(signal);
        EXPECT_EQ(first, before);  // not inside the handler
        EXPECT_TRUE(runUntil([&] { return first == before + 1; }));
    }
    owner.reset();
    QObject next;
    OnTerminationSignals(&next, [&] { ++second; });
    std::raise(SIGTERM);
    EXPECT_TRUE(runUntil([&] { return second == 1; }));
    // One SIGTERM and one SIGINT make 2; the SIGTERM after owner.reset() must not add a third.
    EXPECT_EQ(first, 2);
}

// The first of --help and --version answers; "-h" only where the program
// takes it; a given version line replaces the default one.
TEST(Process, AnswerHelpOrVersion) {
    const Version v = ProgramVersion();
    const QString defaultVersion = QStringLiteral("common_tests %1.%2.%3\n").arg(v.major).arg(v.minor).arg(v.revision);
    struct Case {
        QStringList arguments;
        HelpAndVersion answers;
        bool answered;
        QString out;
    };
    // With no version text given, --version falls back to the default line, and "-h" is not
    // recognised.
    const HelpAndVersion plain{.help = QStringLiteral("usage: x\n")};
    const HelpAndVersion shortAndOwn{.help = QStringLiteral("usage: y\n"), .version = QStringLiteral("y 9 (Y)\n"),
                                     .shortHelp = true};
    const Case cases[] = {
        {{}, plain, false, {}},
        {{QStringLiteral("-port"), QStringLiteral("8001")}, plain, false, {}},
        {{QStringLiteral("--help")}, plain, true, QStringLiteral("usage: x\n")},
        {{QStringLiteral("-dsn"), QStringLiteral("x"), QStringLiteral("--version")}, plain, true, defaultVersion},
        {{QStringLiteral("--version"), QStringLiteral("--help")}, plain, true, defaultVersion},
        {{QStringLiteral("--help"), QStringLiteral("--version")}, plain, true, QStringLiteral("usage: x\n")},
        {{QStringLiteral("-h")}, plain, false, {}},
        {{QStringLiteral("-h")}, shortAndOwn, true, QStringLiteral("usage: y\n")},
        {{QStringLiteral("--version")}, shortAndOwn, true, QStringLiteral("y 9 (Y)\n")},
        {{QStringLiteral("--Help"), QStringLiteral("-version")}, shortAndOwn, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QTemporaryFile capture;
        ASSERT_TRUE(capture.open());
        // Text still buffered from the test runner would otherwise be written into the capture
        // file after the switch.
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(capture.handle(), STDOUT_FILENO);
        const bool answered = AnswerHelpOrVersion(c.arguments, c.answers);
        // The answer must leave the buffer while descriptor 1 still points at the file; flushed
        // after the restore, it would reach the real output and the capture would be empty.
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        // The duplicated descriptor shares its file offset with the capture, which therefore
        // stands at the end of what was written.
        capture.seek(0);
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(QString::fromLocal8Bit(capture.readAll()), c.out);
    }
    // From argv, before an application object exists: the program's own
    // name and what lies past argc are no arguments.
    const char* argv[] = {"--help", "-x", "-h"};
    // With argc 2 only "-x" counts: "--help" sits in the program name's place and "-h" lies past
    // the end, although shortAndOwn would accept it.
    EXPECT_FALSE(AnswerHelpOrVersion(2, argv, shortAndOwn));
}

class SingleInstance : public ::testing::Test {
protected:
    // A new directory for each test, so no lock is carried from one test to another.
    QTemporaryDir home;
    void start(QProcess& p, const QString& dir) {
        // The child keeps the rest of the environment, such as its search paths; only the program
        // directory differs.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KELVANE_HOME"), dir);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(INSTANCE_PROBE), {});
        // A failed assertion leaves just this helper, not the calling test, which then fails at
        // its own waits.
        ASSERT_TRUE(p.waitForStarted());
    }
};

TEST_F(SingleInstance, SecondProcessEndsAtOnce) {
    QProcess first;
    start(first, home.path());
    // The second process may start only after this output; otherwise the two would race for the
    // lock.
    ASSERT_TRUE(first.waitForReadyRead(10000));
    EXPECT_EQ(first.readAllStandardOutput(), QByteArray("locked\n"));

    QProcess second;
    start(second, home.path());
    // Its input stays open, so it has to end by itself: exit code 3 and no output mark the refused
    // start.
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 3);
    EXPECT_TRUE(second.readAllStandardOutput().isEmpty());

    // Another program directory is another installation and may run.
    QTemporaryDir otherHome;
    QProcess other;
    start(other, otherHome.path());
    ASSERT_TRUE(other.waitForReadyRead(10000));
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished(10000));
    EXPECT_EQ(other.exitCode(), 0);

    // The first process has held the lock through both other starts; end of input lets it finish
    // with code 0.
    first.closeWriteChannel();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);

    // Once the first has ended, a new start runs.
    QProcess third;
    start(third, home.path());
    ASSERT_TRUE(third.waitForReadyRead(10000));
    third.closeWriteChannel();
    ASSERT_TRUE(third.waitForFinished(10000));
    EXPECT_EQ(third.exitCode(), 0);
}

TEST_F(SingleInstance, LockOfAKilledProcessIsTakenOver) {
    QProcess first;
    start(first, home.path());
    ASSERT_TRUE(first.waitForReadyRead(10000));
    // On Unix this is SIGKILL, which gives the process no chance to remove its lock.
    first.kill();
    // The dead process has to be gone before the next start, or its lock could still look held.
    first.waitForFinished();

    QProcess second;
    start(second, home.path());
    // Output means that the lock was taken; a refused start ends silently, as the test above
    // shows.
    ASSERT_TRUE(second.waitForReadyRead(10000));
    second.closeWriteChannel();
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
}

}  // namespace
