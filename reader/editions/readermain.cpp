/*
 * Takes a reader build from its command line to its exit status, with the profile deciding which
 * help text and which source of settings apply. Control runs one way through the start: help or
 * version, settings, the single-instance guard, timings, the application's own start-up, then the
 * console window and the event loop. A step that fails prints its message, if it has one, and
 * returns an exit status, so later steps can count on the earlier ones. The guard, the application
 * and the window are locals of one function, and their order of declaration also fixes the order
 * in which they are torn down.
 */
#include "reader/editions/readermain.h"

#include "reader/editions/readerapp.h"

#include "common/process.h"
#include "common/servicemanager.h"
#include "common/timings.h"
#include "reader/console/consolewindow.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

namespace kelvane {
namespace {

// How to run this build, from what its profile says.
QString readerHelp(const EditionProfile& profile) {
    const QString program = ProgramName();
    QString text;
    if (profile.settings.fileAndCommandLine) {
        // All four places are filled by one call, so a percent sign inside an inserted text is not
        // taken for another place. The third text ends in a comma because the option list goes on
        // after it; the fourth brings its own leading comma because it closes the list, and is
        // empty without serial lines.
        text += QStringLiteral(
                    "usage: %1 [-port N] [-dsn SOURCE] [-userid USER] [-password PASSWORD] [-access TRUE]\n"
                    "\n"
                    "The ESD station reader: serves tester stations over TCP%2, judges each test\n"
                    "against the employee's limits, records it and answers the station with its\n"
                    "verdict. Alt+F4 in the console, SIGTERM or SIGINT end it.\n"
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
                    "-comanhour TRUE, -logindata TRUE, -trainingDB NAME#, %3\n"
                    "-suppliername NAME#, -supplieremail ADDR#, -admindsn NAME#, -adminuser NAME#,\n"
                    "-adminpassword TEXT#%4.\n"
                    "For the port the command line wins; for data source and login a\n"
                    "non-empty file value wins.\n")
                    .arg(program, profile.channels.serial ? QStringLiteral(" and serial lines") : QString(),
                         profile.trainingLogin.fromSettings
                             ? QStringLiteral("-trainingUserID NAME#,\n-trainingPassword TEXT#,")
                             : QStringLiteral("-trainingLoginUser NAME#,\n-trainingLoginPassword TEXT# (default: the built-in login),"),
                         profile.channels.serial
                             ? QStringLiteral(",\n-serialport N DEVICE (station port N; default /dev/ttyS<N-1>)")
                             : QString());
    } else {
        // The port is a number, so the places are filled by chained calls here, each taking the
        // lowest one left: program, port, data source.
        text += QStringLiteral(
                    "usage: %1\n"
                    "\n"
                    "The ESD station reader for TCP stations: judges each test, records it and\n"
                    "answers the station with its verdict. Alt+F4 in the console, SIGTERM or\n"
                    "SIGINT end it. It takes no options and no settings file:\n"
                    "it listens on port %2 and reads the data source \"%3\" with no login.\n"
                    "\n"
                    "environment, for tests and commissioning:\n"
                    "  KELVANE_PORT       another listening port\n"
                    "  KELVANE_DSN        another data source: an ODBC data source name,\n"
                    "                     \"dsn=NAME;\", a full ODBC connection string, or\n"
                    "                     sqlite:FILE (relative to the program directory)\n"
                    "  --help, --version  this text, the version\n")
                    .arg(program)
                    .arg(profile.settings.fixedPort)
                    .arg(profile.settings.fixedDsn);
    }
    // ErrCode is listed for every profile, the other two only where the profile turns them on.
    // With both on, the help reads "ErrCode, ScanCard, saveErrFindEmp".
    QStringList logs{QStringLiteral("ErrCode")};
    if (profile.logs.scanCard) logs << QStringLiteral("ScanCard");
    if (profile.logs.saveErrFindEmp) logs << QStringLiteral("saveErrFindEmp");
    // The exit statuses 2 and 3 are written out in this text, so a change to the constants that
    // RunReader returns needs a change here too.
    text += QStringLiteral(
                "\n"
                "Files in the program directory (the executable's directory, or\n"
                "KELVANE_HOME when set): %1.INI (panel descriptions), stnset.dat (station\n"
                "names), daily logs %2 + YYMMDD.txt%3; the status page\n"
                "../WebReport/StnStatus.inc beside it (or StnStatus.inc in the folder\n"
                "KELVANE_WEBREPORT names) while that folder exists.\n"
                "One reader per program directory: a second start there ends at once\n"
                "with one line on standard error and exit status 3, as when another\n"
                "program listens on the port; a wrong command line, settings file or\n"
                "environment ends it with one line and status 2.\n")
                .arg(program, logs.join(QStringLiteral(", ")),
                     profile.settings.fileAndCommandLine ? QStringLiteral(" and raw records in yyyymmdd.txt")
                                                         : QString());
    return text;
}

}  // namespace

int RunReader(int argc, char** argv, const EditionProfile& profile) {
    IgnoreFileSizeSignal();
    // Answered before settings and guard, so help works without a settings file and while another
    // reader is running. The text is built on every start, even when nobody asks for it.
    if (AnswerHelpOrVersion(argc, argv, {.help = readerHelp(profile)})) return 0;
    // A service has no screen: the console then runs offscreen.
    RunOffscreenWithoutDisplay();
    // Must come after the offscreen choice, since Qt picks its display platform when this object
    // is built, and before ReaderApp and the window, which need it.
    QApplication application(argc, argv);
    const QString program = ProgramName();

    // The first argument is the program's own name and is dropped. The settings file is looked for
    // in the current directory, not in the program directory. Builds with fixed settings ignore
    // the arguments and read the process environment instead.
    const SettingsResult settings =
        profile.settings.fileAndCommandLine
            ? LoadSettings(JoinCommandLine(application.arguments().mid(1)), QDir::current().filePath(kSettingsFileName))
            : FixedSettings(profile.settings, QProcessEnvironment::systemEnvironment());
    if (!settings.settings) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(settings.error));
        // Waiting mends nothing here: a service manager should stop, not retry.
        return kSettingsErrorStatus;
    }

    // Held until this function returns. Being declared before the application object, it is
    // released after that object is gone, so a new reader cannot acquire it while this one is
    // still shutting down.
    SingleInstanceGuard guard;
    if (!guard.TryAcquire()) {
        guard.ReportSecondInstance();
        return SingleInstanceGuard::kSecondInstanceStatus;
    }
    // Printed only once the guard is held, so that a second start does not add settings warnings
    // to its own report.
    for (const QString& warning : settings.warnings)
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(warning));
    std::fflush(stderr);

    ProgramTimings timings;
    if (QString error; !TimingsFromEnvironment(&timings, &error)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(error));
        return kSettingsErrorStatus;
    }
    // Gets a copy of the settings, so nothing in it depends on the result object above. It is only
    // built here; Start does the work that can fail.
    ReaderApp app(*settings.settings, profile, ProgramDirectory(), timings);
    const ReaderApp::StartResult started = app.Start();
    // An empty message ends the program without a line, but the exit code is still passed on.
    if (!started.running) {
        if (!started.message.isEmpty()) std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(started.message));
        return started.exitCode;
    }
    // Declared after the application object it shows, so it is destroyed first and does not
    // outlive its host.
    ConsoleWindow window(app);
    QuitOnTerminationSignals(&window);
    window.show();
    KeepWatchdog(&window);
    // Reported only after Start has succeeded and the window is up, so a service manager does not
    // count a failed start as ready. The port is the one from the settings in force.
    NotifyReady(QStringLiteral("serving stations on port %1").arg(app.CurrentSettings().port));
    const int status = application.exec();
    // Sent once the event loop has ended but before the locals are destroyed, so the notice comes
    // ahead of the teardown.
    NotifyStopping();
    return status;
}

}  // namespace kelvane
