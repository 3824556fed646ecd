#pragma once

#include "platform/tcpelementstate.h"
#include "reader/channels.h"
#include "reader/evaluation/panelmodel.h"
#include "reader/framing.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace kelvane {

// The status page's pieces, as the web report includes them.
QString StaleColour(const DateTime& t);
QString StatusRow(const QString& text, const DateTime& t);
QString HtmlEscape(const QString& text);

// Every five seconds: which stations are alive, polls for the silent ones,
// panel colours, the station file and the web status page.
class StationMonitor : public QObject {
    Q_OBJECT
public:
    using TcpState = std::function<TcpElementState(int element)>;
    StationMonitor(ReaderState& state, ConsoleModel& console, ChannelLinks& links, TcpState tcpState,
                   QString stationFile, QString statusPage, QObject* parent = nullptr);

    void Start();
    void Tick();
    static constexpr int kInterval = 5000;
    void SetInterval(int ms);
    // StnStatus.inc in the folder WebReport beside the program directory, or
    // in folder when one is given (KELVANE_WEBREPORT: a site of its own).
    static QString StatusPagePath(const QString& programDirectory, const QString& folder = {});

    // A file of the tick that could not be written, at most once a minute
    // per file.
    std::function<void(const QString& text)> onError;

private:
    void failed(const QString& path, const QString& why);

    ReaderState& state_;
    ConsoleModel& console_;
    ChannelLinks& links_;
    TcpState tcpState_;
    QString stationFile_;
    QString statusPage_;
    QTimer timer_;
    bool inTick_ = false;
    LogThrottle failures_;  // by file
};

}  // namespace kelvane
