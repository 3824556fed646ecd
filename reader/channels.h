#pragma once

#include "common/datetime.h"
#include "common/stationfile.h"

#include <QByteArray>

#include <array>

namespace kelvane {

// Channel index: 0 .. 99 TCP socket element, 100 + n serial element n.
constexpr int kFirstSerialChannel = 100;
constexpr int kSerialElements = 21;
constexpr int kChannels = 201;
constexpr int kTcpElements = 100;  // connections stay below element 100
constexpr int kPanels = 100;

inline bool IsSerialChannel(int channel) { return channel > kFirstSerialChannel; }

// Per-channel state shared by the links, the framing and the monitor.
struct ReaderState {
    std::array<QByteArray, kChannels> recvBuffer;
    std::array<QByteArray, kChannels> curRecord;
    std::array<QByteArray, kChannels> lastRecord;
    std::array<DateTime, 101> lastRecvTime;
    std::array<DateTime, 101> lastSendTime;
    std::array<DateTime, kSerialElements> serialLastRecv;
    std::array<DateTime, kPanels + 1> panelLastHeard;  // by panel number 1 .. 100
    std::array<StationRecord, kPanels + 1> stations;   // by panel number 1 .. 100
    DateTime startTime;

    // Appends what a link received. A buffer never grows without bound: past
    // the limit, text in which no message can be seen is dropped from the front.
    void AppendReceived(int channel, const QByteArray& bytes);
    static constexpr qsizetype kBufferLimit = 16 * 1024;
    static constexpr qsizetype kKeepTail = 1024;
};

// The panel whose station name matches (text before "/"), else 1.
int FindStationPanel(const ReaderState& state, const QString& name);

}  // namespace kelvane
