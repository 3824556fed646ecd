#include "reader/editions/readermain.h"

#include "common/process.h"
#include "reader/console/consolewindow.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvane {
namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the reader the way Alt+F4 does.
void quitOnSignals(QObject* owner) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] { QApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int RunReader(int argc, char** argv, const EditionProfile& profile) {
    QApplication application(argc, argv);
    const QString program = ProgramName();

    const SettingsResult settings =
        LoadSettings(JoinCommandLine(application.arguments().mid(1)), QDir::current().filePath(kSettingsFileName));
    if (!settings.settings) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(settings.error));
        return 1;
    }

    SingleInstanceGuard guard;
    if (!guard.TryAcquire()) return 0;  // another reader runs: end without a word

    ReaderApp app(*settings.settings, profile, ProgramDirectory());
    const ReaderApp::StartResult started = app.Start();
    if (!started.running) {
        if (!started.message.isEmpty()) std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(started.message));
        return started.exitCode;
    }
    ConsoleWindow window(app);
    quitOnSignals(&window);
    window.show();
    return application.exec();
}

}  // namespace kelvane
