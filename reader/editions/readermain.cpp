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

QString readerHelp(const QString& program) {
    return QStringLiteral(
               "usage: %1 [-port N] [-dsn SOURCE] [-userid USER] [-password PASSWORD] [-access TRUE]\n"
               "\n"
               "The ESD station reader: serves tester stations over TCP and serial lines,\n"
               "judges each test against the employee's limits, records it and answers the\n"
               "station with its verdict. Alt+F4 in the console, SIGTERM or SIGINT end it.\n"
               "\n"
               "options (each value runs to the next space):\n"
               "  -port N            TCP listening port (default 8001)\n"
               "  -dsn SOURCE        ODBC data source name, \"dsn=NAME;\", a full ODBC\n"
               "                     connection string, or sqlite:FILE (relative to the\n"
               "                     program directory); default dsn=esdmysql;\n"
               "  -userid, -password the database login\n"
               "  -access TRUE       entry for authorised employees only\n"
               "  --help, --version  this text, the version\n"
               "\n"
               "The settings file kelvane-8001.set in the current directory is required;\n"
               "one option per line at the start of the line: -port, -dsn, -userid,\n"
               "-password, -access TRUE, -coname NAME # comment, -outputstr TEXT;,\n"
               "-comanhour TRUE, -logindata TRUE, -trainingDB NAME#, -trainingUserID NAME#,\n"
               "-trainingPassword TEXT#, -suppliername NAME#, -supplieremail ADDR#,\n"
               "-admindsn NAME#, -adminuser NAME#, -adminpassword TEXT#,\n"
               "-serialport N DEVICE (station port N; default /dev/ttyS<N-1>).\n"
               "For the port the command line wins; for data source and login a\n"
               "non-empty file value wins.\n"
               "\n"
               "Files in the program directory (the executable's directory, or\n"
               "KELVANE_HOME when set): %1.INI (panel descriptions), stnset.dat (station\n"
               "names), daily logs ErrCode, ScanCard and saveErrFindEmp + YYMMDD.txt and raw\n"
               "records in yyyymmdd.txt; the status page ../WebReport/StnStatus.inc\n"
               "beside it when that folder exists.\n")
        .arg(program);
}

}  // namespace

int RunReader(int argc, char** argv, const EditionProfile& profile) {
    {
        QStringList arguments;
        for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
        if (AnswerHelpOrVersion(arguments, readerHelp(ProgramName()))) return 0;
    }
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
