#pragma once

#include "common/dailylog.h"
#include "reader/channels.h"
#include "reader/evaluation/evaluation.h"
#include "reader/evaluation/panelmodel.h"

#include <functional>

namespace kelvane {

// What the framing needs of the station links.
class ChannelLinks {
public:
    virtual ~ChannelLinks() = default;
    // Sends on TCP element `channel`, lets pending events run, notes the send time.
    virtual void SendTcp(int channel, const QByteArray& text) = 0;
    // Writes one character at a time on the channel's serial element, if open.
    virtual void SendSerial(int channel, const QByteArray& text) = 0;
    virtual QString RemoteAddress(int channel) const = 0;
    virtual void Yield() = 0;
};

// A heartbeat or tester record cut out of a receive buffer.
struct StationMessage {
    enum class Kind { None, Heartbeat, Record } kind = Kind::None;
    QByteArray text;        // the message as received
    qsizetype consumed = 0;  // bytes to remove from the front of the buffer
    qsizetype removeFrom = 0;  // first byte of that span that goes
    // Heartbeat
    QString name;
    bool answer = true;
    // Record
    bool hasResult = false;
    bool intercepted = false;  // a second "Result:" in the same record
    QString card, ws, lf, rf, station;
    bool storedTimeComplete = true;  // its closing space arrived
    QString testTime;       // "" or "dd-mmm-yyyy HH:MM:SS"
};

// Finds the first complete message in a buffer (nothing when none is there yet).
StationMessage NextMessage(const QByteArray& buffer);

// What differs between the builds' framing.
struct FramingRules {
    bool heartbeatMarksPanel = false;  // a heartbeat paints its panel and shows the station's address
    bool answerStoredRecord = false;   // a record with a stored time is answered "*" CR
};

// Frames one message per channel per pass, hands records to the evaluation
// and sends every answer on the channel the message came from.
class Framing {
public:
    using Evaluate = std::function<Verdict(TestRecord&)>;
    Framing(ReaderState& state, ConsoleModel& console, ChannelLinks& links, DailyLogs& logs, Evaluate evaluate,
            FramingRules rules, bool rawRecordLogging);

    // True when a message was taken from the channel.
    bool ProcessChannel(int channel);

    // The Simulation button's record: judged, recorded and shown like a
    // station's, at the next pass, but no station hears of it and no
    // station's buffer is touched.
    void QueueSimulation(const QByteArray& record) { simulation_ = record; }
    void ProcessSimulation();

    // Where verdicts come later (from the evaluation's own threads): a
    // channel takes no further message until its verdict has gone out, so
    // each station's tests are answered in the order they came.
    using EvaluateLater = std::function<void(const TestRecord&, std::function<void(const Verdict&)>)>;
    void EvaluateElsewhere(EvaluateLater later) { later_ = std::move(later); }
    // The station on the channel is gone: a verdict still due goes nowhere.
    void ChannelReset(int channel);
    std::function<void()> onAnswered;  // a later verdict went out

    // At most one line a minute per channel about text dropped there.
    static constexpr int kDropLogSeconds = 60;

private:
    // Drops, from the front of the buffer, text that holds no message;
    // any amount of it, so that garbage costs a station no pass.
    void dropNonMessages(int channel, QByteArray& buffer);
    void noteDropped(int channel, QByteArrayView first, int count);
    void heartbeat(int channel, const StationMessage& m);
    void record(int channel, const StationMessage& m);
    void send(int channel, const QByteArray& text);
    void answer(int channel, const QString& storedTime, const Verdict& verdict);

    ReaderState& state_;
    ConsoleModel& console_;
    ChannelLinks& links_;
    DailyLogs& logs_;
    Evaluate evaluate_;
    FramingRules rules_;
    bool rawRecordLogging_;
    QByteArray simulation_;
    struct Dropped {
        qint64 logged = kNever;  // steady ms: the last line about this channel
        int count = 0;      // texts dropped since
        QByteArray first;   // the first of them
    };
    std::vector<Dropped> dropped_;
    EvaluateLater later_;
    std::vector<bool> waiting_;       // by channel: a verdict is due
    std::vector<quint64> sessions_;   // by channel: which station it is
    bool simulationWaiting_ = false;
};

}  // namespace kelvane
