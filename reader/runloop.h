#pragma once

#include "common/dailylog.h"
#include "platform/socketarray.h"
#include "reader/framing.h"
#include "reader/seriallinks.h"

#include <QTimer>

namespace kelvane {

// The links as the framing sees them.
class ReaderLinks : public ChannelLinks {
public:
    ReaderLinks(ReaderState& state, SocketArray& tcp, SerialLinks& serial) : state_(state), tcp_(tcp), serial_(serial) {}
    void SendTcp(int channel, const QByteArray& text) override;
    void SendSerial(int channel, const QByteArray& text) override;
    QString RemoteAddress(int channel) const override { return tcp_.RemoteAddress(channel); }
    void Yield() override;

private:
    ReaderState& state_;
    SocketArray& tcp_;
    SerialLinks& serial_;
};

// The pass over the channels the build serves: every 150 ms, and as soon as
// a station's bytes arrive. A pass lets pending events run after each
// message it handles and is never re-entered; bytes that arrive during a
// pass start another right after it.
class RunLoop : public QObject {
    Q_OBJECT
public:
    // errorPrefix starts the ErrCode line of a failure inside a pass.
    RunLoop(ReaderState& state, Framing& framing, SerialLinks& serial, DailyLogs& logs, QString errorPrefix,
            QObject* parent = nullptr, int intervalMs = kInterval);
    void Start();
    void Pass();
    // Bytes arrived: a pass soon, once however often this is called.
    void Wake();
    static constexpr int kInterval = 150;

private:
    ReaderState& state_;
    Framing& framing_;
    SerialLinks& serial_;
    DailyLogs& logs_;
    QString errorPrefix_;
    int interval_;
    QTimer timer_;
    QTimer wake_;
    bool inPass_ = false;
    bool again_ = false;
};

}  // namespace kelvane
