#pragma once

#include "common/dailylog.h"
#include "reader/framing.h"
#include "reader/seriallinks.h"
#include "reader/tcplinks.h"

#include <QTimer>

namespace kelvane {

// The links as the framing sees them.
class ReaderLinks : public ChannelLinks {
public:
    ReaderLinks(ReaderState& state, TcpLinks& tcp, SerialLinks& serial) : state_(state), tcp_(tcp), serial_(serial) {}
    void SendTcp(int channel, const QByteArray& text) override;
    void SendSerial(int channel, const QByteArray& text) override;
    QString RemoteAddress(int channel) const override { return tcp_.RemoteAddress(channel); }
    void Yield() override;

private:
    ReaderState& state_;
    TcpLinks& tcp_;
    SerialLinks& serial_;
};

// The 150 ms pass over every channel. A pass lets pending events run between
// channels and is never re-entered.
class RunLoop : public QObject {
    Q_OBJECT
public:
    RunLoop(Framing& framing, SerialLinks& serial, DailyLogs& logs, QObject* parent = nullptr);
    void Start();
    void Pass();
    static constexpr int kInterval = 150;

private:
    Framing& framing_;
    SerialLinks& serial_;
    DailyLogs& logs_;
    QTimer timer_;
    bool inPass_ = false;
};

}  // namespace kelvane
