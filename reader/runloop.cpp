#include "reader/runloop.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace kelvane {

namespace {

QElapsedTimer& sinceEvents() {
    static QElapsedTimer clock;
    return clock;
}

// Letting pending events run costs a poll of every connection; within a
// millisecond of the last time little can have come in.
void yieldToEvents() {
    QElapsedTimer& since = sinceEvents();
    if (since.isValid() && since.nsecsElapsed() < 1'000'000) return;
    QCoreApplication::processEvents();
    since.start();
}

}  // namespace

void ReaderLinks::Yield() { yieldToEvents(); }

void ReaderLinks::SendTcp(int channel, const QByteArray& text) {
    tcp_.Send(channel, text);
    Yield();
    if (state_.ValidElement(channel)) state_.lastSendTime[size_t(channel)] = SteadyMs();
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
    sinceEvents().start();  // the event loop has just run
    const ChannelPlan& plan = state_.Plan();
    framing_.ProcessSimulation();
    for (int channel = 0; channel < plan.servedTcpChannels; ++channel) {
        // A channel with nothing to frame took no time worth yielding for.
        if (framing_.ProcessChannel(channel)) yieldToEvents();
    }
    if (plan.serial) {
        for (const int n : serial_.Reopen()) {
            // What the last device left must not reach the station on the new one.
            state_.ResetElement(plan.firstSerialChannel + n);
            logs_.Append(LogName::ErrCode, QStringLiteral("Serial port %1 (%2) opened")
                                               .arg(SerialLinks::PortNumber(n))
                                               .arg(serial_.Device(n)));
        }
        for (int n = 0; n < plan.serialElements; ++n) {
            if (serial_.IsOpen(n)) {
                QString error;
                const QByteArray bytes = serial_.Collect(n, &error);
                if (!bytes.isEmpty()) state_.AppendReceived(plan.firstSerialChannel + n, bytes);
                if (!error.isEmpty()) logs_.Append(LogName::ErrCode, errorPrefix_ + error);
                if (framing_.ProcessChannel(plan.firstSerialChannel + n)) yieldToEvents();
            }
        }
    }
    yieldToEvents();
    timer_.start(interval_);
    inPass_ = false;
    if (again_) wake_.start();
}

}  // namespace kelvane
