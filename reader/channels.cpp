#include "reader/channels.h"

#include "common/text.h"

namespace kelvane {

void ReaderState::AppendReceived(int channel, const QByteArray& bytes) {
    if (channel < 0 || channel >= kChannels) return;
    QByteArray& buffer = recvBuffer[size_t(channel)];
    buffer += bytes;
    if (buffer.size() <= kBufferLimit) return;
    const bool messageInSight = buffer.contains('#') || (buffer.contains("DevName$") && buffer.contains('\r'));
    // Messages waiting their turn may queue up to four times the limit.
    if (!messageInSight) buffer = buffer.right(kKeepTail);
    else if (buffer.size() > 4 * kBufferLimit) buffer = buffer.right(4 * kBufferLimit);
}

int FindStationPanel(const ReaderState& state, const QString& name) {
    QString wanted = name;
    if (const qsizetype slash = wanted.indexOf(QLatin1Char('/')); slash >= 0) wanted = TrimSpaces(wanted.left(slash));
    for (int p = 2; p <= kPanels; ++p) {
        const QString stored = TrimSpaces(state.stations[size_t(p)].stnName);
        if (!stored.isEmpty() && stored == wanted) return p;
    }
    return 1;
}

}  // namespace kelvane
