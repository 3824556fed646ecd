// kelvane-bench-tick: one five-second station monitor tick with every panel
// of the reference build in use, timed over many ticks.
#include "reader/editions/editions.h"
#include "reader/monitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kelvane;

namespace {

// Sends go nowhere and addresses are empty, so a tick's time holds no network or serial work.
class NoLinks : public ChannelLinks {
public:
    void SendTcp(int, const QByteArray&) override {}
    void SendSerial(int, const QByteArray&) override {}
    QString RemoteAddress(int) const override { return {}; }
    void Yield() override {}
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int ticks = app.arguments().value(1, QStringLiteral("200")).toInt();
    // The tick gets its paths from this directory, which is removed with its contents when main
    // returns.
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("program"));
    QDir(dir.path()).mkpath(QStringLiteral("WebReport"));
    const QString program = dir.filePath(QStringLiteral("program"));
    const ChannelPlan plan = editions::Sql().channels;
    ReaderState state(plan);
    ConsoleModel console(plan.panels);
    for (int p = 1; p <= plan.panels; ++p) {
        // Stations and times are indexed by panel number, the console's panels from 0: panel 1 is
        // stations[1] but console.panels[0].
        state.stations[size_t(p)].SetName(QStringLiteral("ESD%1").arg(p, 3, 10, QLatin1Char('0')));
        state.stations[size_t(p)].SetDesc(QStringLiteral("Gate %1").arg(p));
        state.panelLastHeard[size_t(p)] = Now();
        console.panels[size_t(p - 1)].caption = QStringLiteral("ESD%1     ~   Gate %1").arg(p);
    }
    NoLinks links;
    // Every connection is reported as connected, whichever index is asked for.
    StationMonitor monitor(state, console, links, [](int) { return TcpElementState::Connected; }, StationFilePath(program),
                           StationMonitor::StatusPagePath(program));
    std::vector<double> ms;
    for (int i = 0; i < ticks; ++i) {
        QElapsedTimer clock;
        // Started anew for each tick, so storing the result is not timed.
        clock.start();
        monitor.Tick();
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // After the sort the last entry is the maximum, and the median is the upper middle one: index
    // 100 of 200.
    std::printf("monitor tick ms: median %.2f, max %.2f (%d panels)\n", ms[ms.size() / 2], ms.back(), plan.panels);
    return 0;
}
