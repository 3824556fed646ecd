#include "reader/runloop.h"

#include <QCoreApplication>

namespace kelvane {

void ReaderLinks::Yield() { QCoreApplication::processEvents(); }

void ReaderLinks::SendTcp(int channel, const QByteArray& text) {
    tcp_.Send(channel, text);
    Yield();
    if (channel >= 0 && channel < int(state_.lastSendTime.size())) state_.lastSendTime[size_t(channel)] = Now();
}

void ReaderLinks::SendSerial(int channel, const QByteArray& text) { serial_.Write(channel - kFirstSerialChannel, text); }

RunLoop::RunLoop(Framing& framing, SerialLinks& serial, DailyLogs& logs, QObject* parent)
    : QObject(parent), framing_(framing), serial_(serial), logs_(logs) {
    timer_.setInterval(kInterval);
    connect(&timer_, &QTimer::timeout, this, &RunLoop::Pass);
}

void RunLoop::Start() { timer_.start(); }

void RunLoop::Pass() {
    if (inPass_) return;
    inPass_ = true;
    timer_.stop();
    framing_.ProcessSimulation();
    for (int channel = 0; channel < kTcpElements; ++channel) {
        framing_.ProcessChannel(channel);
        QCoreApplication::processEvents();
    }
    for (int n = 0; n < kSerialElements; ++n) {
        if (serial_.IsOpen(n)) {
            const QString error = serial_.Collect(n);
            if (!error.isEmpty()) logs_.Append(LogName::ErrCode, QStringLiteral("tmrChkCommErr: ") + error);
            QCoreApplication::processEvents();
            framing_.ProcessChannel(kFirstSerialChannel + n);
        }
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    timer_.start(kInterval);
    inPass_ = false;
}

}  // namespace kelvane
