/*
 * Keeps the receive buffers, records and last-heard times of the channels, and finds the panel for
 * a station name. The constructor sizes the vectors once from the channel plan; AppendReceived
 * then bounds what a link adds, and ResetElement empties the entries of one element for its next
 * connection.
 */
#include "reader/channels.h"

#include "common/text.h"

namespace kelvane {

// The panel vectors get one extra entry, so panel numbers, which start at 1, index them directly.
ReaderState::ReaderState(const ChannelPlan& plan)
    : recvBuffer(size_t(plan.channels)),
      curRecord(size_t(plan.channels)),
      lastRecord(size_t(plan.channels)),
      lastRecvTime(size_t(plan.tcpElements), kNever),
      lastSendTime(size_t(plan.tcpElements), kNever),
      serialLastRecv(size_t(plan.serialElements), kNever),
      panelHeardAt(size_t(plan.panels + 1), kNever),
      panelLastHeard(size_t(plan.panels + 1)),
      stations(size_t(plan.panels + 1)),
      plan_(plan) {}

void ReaderState::AppendReceived(int channel, const QByteArray& bytes) {
    if (!ValidChannel(channel)) return;
    QByteArray& buffer = recvBuffer[size_t(channel)];
    buffer += bytes;
    if (buffer.size() <= kBufferLimit) return;
    // A '#' counts as a message by itself, "DevName$" only together with a carriage return. With
    // neither, a buffer of 17000 bytes keeps just its last 1024, where a message may be starting.
    const bool messageInSight = buffer.contains('#') || (buffer.contains("DevName$") && buffer.contains('\r'));
    // Messages waiting their turn may queue up to four times the limit.
    if (!messageInSight) buffer = buffer.right(kKeepTail);
    else if (buffer.size() > 4 * kBufferLimit) buffer = buffer.right(4 * kBufferLimit);
}

void ReaderState::ResetElement(int element) {
    if (ValidChannel(element)) {
        recvBuffer[size_t(element)].clear();
        curRecord[size_t(element)].clear();
        lastRecord[size_t(element)].clear();
    }
    if (ValidElement(element)) {
        lastRecvTime[size_t(element)] = kNever;
        lastSendTime[size_t(element)] = kNever;
    }
}

int ReaderState::FindStationPanel(const QString& name) const {
    const int first = plan_.firstStationEntry, last = qMin(plan_.lastStationEntry, plan_.panels);
    if (plan_.finder == PanelFinder::SubstringHighestWins) {
        int found = 1;
        for (int p = first; p <= last; ++p) {
            const QString stored = TrimSpaces(stations[size_t(p)].stnName);
            // No early return: a later match overwrites an earlier one. With "Gate" at 3 and "Gate
            // 1" at 5, the name "Gate 1" gives 5.
            if (!stored.isEmpty() && name.contains(stored)) found = p;
        }
        return found;
    }
    QString wanted = name;
    if (const qsizetype slash = wanted.indexOf(QLatin1Char('/')); slash >= 0) wanted = TrimSpaces(wanted.left(slash));
    for (int p = first; p <= last; ++p) {
        const QString stored = TrimSpaces(stations[size_t(p)].stnName);
        if (!stored.isEmpty() && stored == wanted) return p;
    }
    return 1;
}

}  // namespace kelvane
