#pragma once

#include "common/datetime.h"
#include "common/stationfile.h"

#include <QByteArray>

#include <vector>

namespace kelvane {

// How a station's name finds its panel.
enum class PanelFinder {
    ExactBeforeSlash,     // the name before "/" equals a station entry; the lowest entry wins
    SubstringHighestWins  // a station entry occurs in the name as sent; the highest entry wins
};

// Which channels a build serves and how many panels it shows. Channel
// index: 0 .. tcpElements - 1 are TCP socket elements, firstSerialChannel + n
// is serial element n.
struct ChannelPlan {
    int tcpElements = 0;         // connections are kept below this element
    int servedTcpChannels = 0;   // the run loop visits channels 0 .. servedTcpChannels - 1
    bool serial = false;         // serial station lines are opened and polled
    int firstSerialChannel = 0;
    int serialElements = 0;      // elements 0 .. serialElements - 1
    int channels = 0;            // per-channel buffers 0 .. channels - 1
    int panels = 0;              // panels 1 .. panels
    int panelsPerPage = 0;
    int firstStationEntry = 0, lastStationEntry = 0;  // the entries the finder searches
    PanelFinder finder = PanelFinder::ExactBeforeSlash;
    int firstWatchedPanel = 0;   // the watchdog colours panels from this one on

    int Pages() const { return (panels + panelsPerPage - 1) / panelsPerPage; }
    bool IsSerialChannel(int channel) const { return serial && channel > firstSerialChannel; }
};

// Per-channel state shared by the links, the framing and the monitor,
// sized by the build's channel plan. Every index is checked: one out of
// range reads as empty and writes nowhere.
class ReaderState {
public:
    explicit ReaderState(const ChannelPlan& plan);

    const ChannelPlan& Plan() const { return plan_; }

    std::vector<QByteArray> recvBuffer;   // by channel
    std::vector<QByteArray> curRecord;    // by channel
    std::vector<QByteArray> lastRecord;   // by channel
    // Steady milliseconds (kNever: not since the start): silences are
    // measured on them, never on the wall clock.
    std::vector<qint64> lastRecvTime;    // by TCP element
    std::vector<qint64> lastSendTime;    // by TCP element
    std::vector<qint64> serialLastRecv;  // by serial element
    std::vector<qint64> panelHeardAt;    // by panel number, 1 .. panels
    // When each panel's station was last heard, as stored and shown.
    std::vector<DateTime> panelLastHeard;  // by panel number, 1 .. panels
    std::vector<StationRecord> stations;   // by panel number, 1 .. panels
    DateTime startTime;

    bool ValidChannel(int channel) const { return channel >= 0 && channel < plan_.channels; }
    bool ValidElement(int element) const { return element >= 0 && element < int(lastRecvTime.size()); }
    bool ValidPanel(int p) const { return p >= 1 && p <= plan_.panels; }

    // Appends what a link received. A buffer never grows without bound: past
    // the limit, text in which no message can be seen is dropped from the front.
    void AppendReceived(int channel, const QByteArray& bytes);
    static constexpr qsizetype kBufferLimit = 16 * 1024;
    static constexpr qsizetype kKeepTail = 1024;

    // A TCP element was closed or given to a new connection: nothing the
    // last station left may reach the next one.
    void ResetElement(int element);

    // The panel whose station entry matches the name, else 1.
    int FindStationPanel(const QString& name) const;

private:
    ChannelPlan plan_;
};

}  // namespace kelvane
