#include "reader/runloop.h"

#include <QCoreApplication>

namespace kelvane {

void ReaderLinks::Yield() { QCoreApplication::processEvents(); }

void ReaderLinks::SendTcp(int channel, const QByteArray& text) {
    tcp_.Send(channel, text);
    Yield();
    if (state_.ValidElement(channel)) state_.lastSendTime[size_t(channel)] = Now();
}

void ReaderLinks::SendSerial(int channel, const QByteArray& text) {
    serial_.Write(channel - state_.Plan().firstSerialChannel, text);
}

RunLoop::RunLoop(ReaderState& state, Framing& framing, SerialLinks& serial, DailyLogs& logs, QString errorPrefix,
                 QObject* parent)
    : QObject(parent),
      state_(state),
      framing_(framing),
      serial_(serial),
      logs_(logs),
      errorPrefix_(std::move(errorPrefix)) {
    timer_.setInterval(kInterval);
    connect(&timer_, &QTimer::timeout, this, &RunLoop::Pass);
}

void RunLoop::Start() { timer_.start(); }

void RunLoop::Pass() {
    if (inPass_) return;
    inPass_ = true;
    timer_.stop();
    const ChannelPlan& plan = state_.Plan();
    framing_.ProcessSimulation();
    for (int channel = 0; channel < plan.servedTcpChannels; ++channel) {
        framing_.ProcessChannel(channel);
        QCoreApplication::processEvents();
    }
    if (plan.serial) {
        for (int n = 0; n < plan.serialElements; ++n) {
            if (serial_.IsOpen(n)) {
                QString error;
                const QByteArray bytes = serial_.Collect(n, &error);
                if (!bytes.isEmpty()) state_.AppendReceived(plan.firstSerialChannel + n, bytes);
                if (!error.isEmpty()) logs_.Append(LogName::ErrCode, errorPrefix_ + error);
                QCoreApplication::processEvents();
                framing_.ProcessChannel(plan.firstSerialChannel + n);
            }
            QCoreApplication::processEvents();
        }
    }
    QCoreApplication::processEvents();
    timer_.start(kInterval);
    inPass_ = false;
}

}  // namespace kelvane
