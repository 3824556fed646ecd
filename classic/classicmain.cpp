#include "classic/classicmain.h"

#include "classic/cardreaderwindow.h"
#include "classic/classicreader.h"
#include "classic/options.h"
#include "common/inifile.h"
#include "common/process.h"
#include "common/servicemanager.h"
#include "common/timings.h"
#include "platform/database.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace kelvane::classic {
namespace {

bool HeadlessPlatform() {
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

}  // namespace

int RunClassic(int argc, char** argv) {
    IgnoreFileSizeSignal();
    // Before anything else, and without a display.
    if (AnswerHelpOrVersion(argc, argv, {.help = ClassicHelp(), .version = ClassicVersion(), .shortHelp = true}))
        return 0;

    // A service has no screen: the window then runs offscreen.
    RunOffscreenWithoutDisplay();
    QApplication application(argc, argv);
    // The window hides in the tray; closing a dialog must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    const OptionsResult parsed = ParseClassicOptions(application.arguments().mid(1));
    if (!parsed.options) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(ProgramName()), qPrintable(parsed.error));
        return kSettingsErrorStatus;
    }
    ProgramTimings timings;
    if (QString error; !TimingsFromEnvironment(&timings, &error)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(ProgramName()), qPrintable(error));
        return kSettingsErrorStatus;
    }
    DbConnection::SetTimeoutMs(timings.databaseMs);

    SingleInstanceGuard guard;
    if (!guard.TryAcquire()) {
        guard.ReportSecondInstance();
        return SingleInstanceGuard::kSecondInstanceStatus;
    }

    DataSource source = parsed.options->source;
    source.baseDirectory = ProgramDirectory();
    ClassicReader reader(source, parsed.options->devices, DefaultIniPath());
    reader.SetRetryMs(timings.serialRetryMs);

    CardReaderWindow window(reader);                 // 1, 3: sized, no Close command
    const bool inTray = window.AddTrayIcon();        // 2
    window.hide();                                   // 4: it runs from the tray
    reader.ReadIni();                                // 5
    if (const DbError e = reader.OpenDatabases()) {  // 6
        const QString text = QStringLiteral("cannot open the database %1: %2")
                                 .arg(RedactConnectionString(source.connectionString), e.Text());
        std::fprintf(stderr, "%s: %s\n", qPrintable(ProgramName()), qPrintable(text));
        if (!HeadlessPlatform()) QMessageBox::critical(nullptr, QStringLiteral("Card Reader V2.001"), text);
        return 1;
    }
    window.BuildPanels();                            // 7, 8, 9
    reader.OpenPorts();                              // 10, 11
    // With no tray the window is the only way to reach the program.
    if (!inTray) window.show();
    // SIGTERM and SIGINT end the program the way "&Exit" does.
    OnTerminationSignals(&window, [&window] { window.End(); });
    KeepWatchdog(&window);
    NotifyReady(QStringLiteral("serving the serial stations"));
    const int status = application.exec();
    NotifyStopping();
    return status;
}

}  // namespace kelvane::classic
