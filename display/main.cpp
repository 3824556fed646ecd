// tessaview: the station display.
#include "common/process.h"
#include "common/timings.h"
#include "display/displaywindow.h"
#include "display/options.h"
#include "display/snapshot.h"
#include "display/stationdisplay.h"

#include <QApplication>

#include <cstdio>

using namespace kelvane;
using namespace kelvane::display;

// Wires the station to the window and runs the event loop. Returns 0 after help or version, 2 for
// a wrong command line or environment, else the loop's exit code.
int main(int argc, char** argv) {
    IgnoreFileSizeSignal();
    // Before anything else, and without a screen.
    const Version v = ProgramVersion();
    if (AnswerHelpOrVersion(argc, argv,
                            {.help = HelpText(QStringLiteral("tessaview")),
                             .version = QStringLiteral("tessaview %1\n").arg(FormatVersion(v.major, v.minor, v.revision))}))
        return 0;

    QApplication application(argc, argv);
    // QApplication has removed Qt's own options by now; mid(1) drops the program name.
    const Options options = ParseOptions(application.arguments().mid(1));
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "tessaview: %s\n(tessaview --help tells more)\n", qPrintable(options.error));
        return 2;
    }

    Timings timings;
    ProgramTimings programTimings;
    if (QString error; !TimingsFromEnvironment(&programTimings, &error)) {
        std::fprintf(stderr, "tessaview: %s\n", qPrintable(error));
        return 2;
    }
    timings.retryMs = programTimings.lineRetryMs;
    bool ok = false;
    const int tick = qEnvironmentVariableIntValue("TESSAVIEW_TICK_MS", &ok);
    // Text that is no number, zero or a negative value leaves the default tick in place.
    if (ok && tick > 0) timings.animationMs = tick;

    StationDisplay station(options.device, timings);
    DisplayWindow window(options.caption);
    QObject::connect(&station, &StationDisplay::Report, [](const QString& line) {
        std::fprintf(stderr, "tessaview: %s\n", qPrintable(line));
        std::fflush(stderr);
    });
    QObject::connect(&station, &StationDisplay::Changed, &window, [&] { window.Render(station.State()); });
    QObject::connect(&window, &DisplayWindow::EndRequested, &application, &QCoreApplication::quit);
    SnapshotWriter* snapshot = nullptr;
    if (const QString path = qEnvironmentVariable("TESSAVIEW_SNAPSHOT"); !path.isEmpty()) {
        snapshot = new SnapshotWriter(path, &station, &window);
        // Connected after the window's Render: slots run in the order of connection, so the window
        // already holds the new state when the snapshot is written.
        QObject::connect(&station, &StationDisplay::Changed, snapshot, &SnapshotWriter::Write);
    }

    QuitOnTerminationSignals(&window);
    // Hides the surplus pictures of each group before the window appears. The station starts only
    // after this, with its signals connected, so an early report is not lost.
    window.Render(station.State());
    window.ShowOnScreen();
    station.Start();
    if (snapshot) snapshot->Write();
    return application.exec();
}
