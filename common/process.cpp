/*
 * Ties a program to its Linux surroundings: its directory and name, the Qt platform, the clock,
 * the one-instance lock, termination signals and the answers to --help and --version. Directory
 * and name both come from executablePath, and the lock takes them as defaults. Signals travel from
 * the handler through a process-wide socket pair to a notifier in the event loop, which runs the
 * action there.
 */
#include "common/process.h"

#include <cstdio>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <csignal>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvane {
namespace {

QString executablePath() {
    // Without an application object Qt cannot give the path, so the kernel's link to the running
    // executable does; this lets --version name the program early.
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

}  // namespace

QString ProgramDirectory() {
    const QString home = qEnvironmentVariable("KELVANE_HOME");
    if (!home.isEmpty()) return QDir(home).absolutePath();
    return QFileInfo(executablePath()).absolutePath();
}

// Only the last suffix goes: "panel.v2.bin" gives "panel.v2".
QString ProgramName() { return QFileInfo(executablePath()).completeBaseName(); }

Version ProgramVersion() {
    return {KELVANE_VERSION_MAJOR, KELVANE_VERSION_MINOR, KELVANE_VERSION_PATCH};
}

QString PlatformWithoutDisplay(const QString& qpaPlatform, const QString& x11Display, const QString& waylandDisplay) {
    if (qpaPlatform.isEmpty() && x11Display.isEmpty() && waylandDisplay.isEmpty()) return QStringLiteral("offscreen");
    return {};
}

void RunOffscreenWithoutDisplay() {
    const QString platform = PlatformWithoutDisplay(qEnvironmentVariable("QT_QPA_PLATFORM"),
                                                    qEnvironmentVariable("DISPLAY"),
                                                    qEnvironmentVariable("WAYLAND_DISPLAY"));
    if (!platform.isEmpty()) qputenv("QT_QPA_PLATFORM", platform.toLatin1());
    if (RunsOffscreen()) {
        // The handler is a plain function pointer and can capture nothing, so the previous handler
        // sits in a static; all other messages are passed on to it.
        static QtMessageHandler next = nullptr;
        next = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type == QtWarningMsg && text.startsWith(QLatin1String("This plugin does not support"))) return;
            if (next) next(type, context, text);
        });
    }
}

bool RunsOffscreen() { return qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen"); }

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

quint32 TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Unsigned subtraction of two ticks stays right across one wrap: 5 - 4294967290 gives 11 as a
    // quint32.
    const quint64 ms = quint64(ts.tv_sec) * 1000u + quint64(ts.tv_nsec) / 1'000'000u;
    return quint32(ms & 0xFFFFFFFFu);
}

SingleInstanceGuard::SingleInstanceGuard(const QString& programName,
                                         const QString& programDirectory)
    : programName_(programName), directory_(QDir(programDirectory).absolutePath()) {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QFileInfo(dir).isWritable()) dir = QDir::tempPath();
    // The canonical path resolves symbolic links, so two routes to one directory give the same key
    // and compete for the same lock. The key is the first 12 hex digits of the hash.
    const QByteArray key = QCryptographicHash::hash(
        QDir(programDirectory).canonicalPath().toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    path_ = QDir(dir).filePath(QStringLiteral("kelvane-%1-%2.lock")
                                   .arg(programName, QString::fromLatin1(key)));
    lock_ = std::make_unique<QLockFile>(path_);
    // Only a dead owner makes the lock stale, never its age.
    lock_->setStaleLockTime(0);
}

// Defined here because the header only declares QLockFile, and unique_ptr needs the complete type
// to delete it. Destroying the lock object releases the lock.
SingleInstanceGuard::~SingleInstanceGuard() = default;

// Asking again while holding the lock answers true. The zero timeout means a second start is
// refused at once instead of waiting.
bool SingleInstanceGuard::TryAcquire() { return lock_->isLocked() || lock_->tryLock(0); }

QString SingleInstanceGuard::LockPath() const { return path_; }

void SingleInstanceGuard::ReportSecondInstance() const {
    std::fprintf(stderr, "%s: another %s is already running on the program directory %s; this one ends\n",
                 qPrintable(programName_), qPrintable(programName_), qPrintable(directory_));
}

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    // Only write is called here, as it is async-signal-safe; Qt calls and memory allocation are
    // not.
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

void OnTerminationSignals(QObject* owner, std::function<void()> action) {
    // The pair is made once and kept for later calls. If it cannot be made, no handler is
    // installed and the signals keep their present effect.
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [action = std::move(action)] {
        char bytes[16];
        // Emptying the socket keeps the notifier from firing again for the same bytes, and signals
        // that arrived together lead to one action. MSG_DONTWAIT ends the loop when nothing is
        // left.
        while (::recv(signalPipe[0], bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
        }
        action();
    });
    struct sigaction handler {};
    handler.sa_handler = onSignal;
    sigaction(SIGTERM, &handler, nullptr);
    sigaction(SIGINT, &handler, nullptr);
}

void QuitOnTerminationSignals(QObject* owner) {
    OnTerminationSignals(owner, [] { QCoreApplication::quit(); });
}

bool AnswerHelpOrVersion(const QStringList& arguments, const HelpAndVersion& answers) {
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--help") || (answers.shortHelp && argument == QLatin1String("-h"))) {
            std::fputs(answers.help.toLocal8Bit().constData(), stdout);
        } else if (argument == QLatin1String("--version")) {
            if (answers.version.isEmpty()) {
                const Version v = ProgramVersion();
                std::printf("%s %d.%d.%d\n", qPrintable(ProgramName()), v.major, v.minor, v.revision);
            } else {
                std::fputs(answers.version.toLocal8Bit().constData(), stdout);
            }
        } else {
            // Other arguments are passed over, so "--port 5 --version --help" prints the version
            // alone.
            continue;
        }
        std::fflush(stdout);
        return true;
    }
    return false;
}

bool AnswerHelpOrVersion(int argc, const char* const* argv, const HelpAndVersion& answers) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return AnswerHelpOrVersion(arguments, answers);
}

}  // namespace kelvane
