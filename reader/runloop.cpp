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
                 QObject* parent, int intervalMs)
    : QObject(parent),
      state_(state),
      framing_(framing),
      serial_(serial),
      logs_(logs),
      errorPrefix_(std::move(errorPrefix)),
      interval_(intervalMs) {
    timer_.setInterval(interval_);
    connect(&timer_, &QTimer::timeout, this, &RunLoop::Pass);
    wake_.setSingleShot(true);
    wake_.setInterval(0);
    connect(&wake_, &QTimer::timeout, this, &RunLoop::Pass);
}

void RunLoop::Start() { timer_.start(); }

void RunLoop::Wake() {
    if (!timer_.isActive() && !inPass_) return;  // not started
    if (inPass_) again_ = true;
    else if (!wake_.isActive()) wake_.start();
}

void RunLoop::Pass() {
    if (inPass_) return;
    inPass_ = true;
    again_ = false;
    timer_.stop();
    wake_.stop();
    const ChannelPlan& plan = state_.Plan();
    framing_.ProcessSimulation();
    for (int channel = 0; channel < plan.servedTcpChannels; ++channel) {
        // A channel with nothing to frame took no time worth yielding for.
        if (framing_.ProcessChannel(channel)) QCoreApplication::processEvents();
    }
    if (plan.serial) {
        for (int n = 0; n < plan.serialElements; ++n) {
            if (serial_.IsOpen(n)) {
                QString error;
                const QByteArray bytes = serial_.Collect(n, &error);
                if (!bytes.isEmpty()) state_.AppendReceived(plan.firstSerialChannel + n, bytes);
                if (!error.isEmpty()) logs_.Append(LogName::ErrCode, errorPrefix_ + error);
                if (framing_.ProcessChannel(plan.firstSerialChannel + n)) QCoreApplication::processEvents();
            }
        }
    }
    QCoreApplication::processEvents();
    timer_.start(interval_);
    inPass_ = false;
    if (again_) wake_.start();
}

}  // namespace kelvane
