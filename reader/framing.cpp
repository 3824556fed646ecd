/*
 * Cuts the bytes received on each channel into heartbeats and tester records, and sends the
 * stations their answers. ProcessChannel first drops texts that are neither, then takes one
 * message out of the buffer and handles it. A heartbeat refreshes the station's panel and times; a
 * record is acknowledged, evaluated and answered. The evaluation may finish later: until then the
 * channel is marked as waiting and its further bytes stay in the buffer. A session count per
 * channel keeps a late verdict from reaching a station that connected in the meantime.
 */
#include "reader/framing.h"

#include "common/text.h"

namespace kelvane {
namespace {

const QByteArray kDevName("DevName$");
const QByteArray kResult("Result:");
const Rgb kHeardGreen{130, 255, 130};

// Cuts the record's fields the way stations have always laid them out.
void cutRecord(StationMessage& m) {
    // The order is fixed: card up to the CR, one more character skipped, three fields each ended
    // by a space, an optional stored time after "@", then the station up to "#". From
    // "Result:1234\r\nP P P ST01#" come card "1234", three times "P" and station "ST01". Each step
    // shortens rest, so none can be moved.
    const QByteArray& rec = m.text;
    const qsizetype r = rec.indexOf(kResult);
    m.hasResult = r >= 0;
    if (!m.hasResult) return;
    m.intercepted = rec.indexOf(kResult, r + 9) >= 0;

    const qsizetype s = r + kResult.size();
    const qsizetype c = rec.indexOf('\r', s);
    // No CR: the card stays empty and the fields start at the second character.
    m.card = c >= 0 ? QString::fromLatin1(rec.mid(s, c - s)) : QString();
    QString rest = QString::fromLatin1(c >= 0 ? rec.mid(c + 2) : rec.mid(1));
    for (QString* field : {&m.ws, &m.lf, &m.rf}) {
        const qsizetype space = rest.indexOf(QLatin1Char(' '));
        if (space < 0) continue;  // the field stays empty, the text as it was
        *field = rest.left(space);
        rest = rest.mid(space + 1);
    }
    if (rest.contains(QLatin1Char('@'))) {
        const qsizetype a = rest.indexOf(QLatin1Char(' '));
        const qsizetype b = a >= 0 ? rest.indexOf(QLatin1Char(' '), a + 1) : -1;
        // In "@2024-05-01 12:30:00 ST01#" the spaces stand at 11 and 20. The time is taken from
        // character 1 up to and including the second space, and the station starts at 21. Without
        // that second space there is no telling where the time ends.
        if (b < 0) {
            m.storedTimeComplete = false;
            return;
        }
        const auto stored = ParseDateTime(rest.mid(1, b));
        // A time that cannot be read, or is too early, leaves testTime unset, and the record is
        // then answered like one made just now.
        if (stored && ToDays(*stored) >= 2000) m.testTime = FormatDateTime(*stored, u"dd-mmm-yyyy HH:MM:SS");
        rest = rest.mid(b + 1);
    }
    m.station = TrimSpaces(rest.section(QLatin1Char('#'), 0, 0));
}

}  // namespace

StationMessage NextMessage(const QByteArray& buffer) {
    StationMessage m;
    const qsizetype hash = buffer.indexOf('#');
    const qsizetype dev = buffer.indexOf(kDevName);
    const qsizetype cr = dev >= 0 ? buffer.indexOf('\r', dev) : -1;
    // A heartbeat counts only when its CR has arrived and it begins before the first "#";
    // otherwise the text up to that "#" is taken as a record.
    if (dev >= 0 && cr >= 0 && (hash < 0 || dev < hash)) {
        m.kind = StationMessage::Kind::Heartbeat;
        // An "A" directly before the marker asks for no answer.
        m.answer = !(dev > 0 && buffer[dev - 1] == 'A');
        // The name ends one character before the CR.
        m.name = QString::fromLatin1(buffer.mid(dev + kDevName.size(), qMax<qsizetype>(0, cr - dev - kDevName.size() - 1)));
        // A record begun before the heartbeat keeps its start.
        const qsizetype recordStart = buffer.left(dev).indexOf(kResult);
        // With "Result:12DevName$ST01x\r34" the marker is at 9 and the CR at 22, so 14 bytes go
        // and "Result:1234" is joined up again. An "A" before the marker goes too, or it would end
        // up inside the record. With no record begun, everything before the heartbeat goes with
        // it.
        m.removeFrom = recordStart >= 0 ? (m.answer ? dev : dev - 1) : 0;
        m.consumed = cr + 1 - m.removeFrom;
        m.text = buffer.mid(m.removeFrom, m.consumed);
        return m;
    }
    if (hash < 0) return m;
    m.kind = StationMessage::Kind::Record;
    m.text = buffer.left(hash + 1);
    m.consumed = hash + 1;
    cutRecord(m);
    return m;
}

namespace {
constexpr int kNoChannel = -1;  // the simulated record comes from no link
}  // namespace

// The per-channel arrays get their size from the plan once, here, and are indexed by channel
// number.
Framing::Framing(ReaderState& state, ConsoleModel& console, ChannelLinks& links, DailyLogs& logs, Evaluate evaluate,
                 FramingRules rules, bool rawRecordLogging)
    : state_(state),
      console_(console),
      links_(links),
      logs_(logs),
      evaluate_(std::move(evaluate)),
      rules_(rules),
      rawRecordLogging_(rawRecordLogging),
      dropped_(size_t(state.Plan().channels)),
      waiting_(size_t(state.Plan().channels)),
      sessions_(size_t(state.Plan().channels)) {}

// Verdicts still pending for the old connection carry the previous count, and record()'s callback
// discards them.
void Framing::ChannelReset(int channel) {
    if (channel >= 0 && channel < int(sessions_.size())) ++sessions_[size_t(channel)];
}

void Framing::send(int channel, const QByteArray& text) {
    // Lets record() and answer() treat a simulated record like a real one up to the point of
    // sending.
    if (channel == kNoChannel) return;
    if (state_.Plan().IsSerialChannel(channel)) {
        links_.SendSerial(channel, text);
        links_.Yield();
    } else {
        links_.SendTcp(channel, text);
    }
}

void Framing::noteDropped(int channel, QByteArrayView first, int count) {
    if (channel < 0 || channel >= int(dropped_.size())) return;
    Dropped& d = dropped_[size_t(channel)];
    // A count of 0 adds nothing and only writes out what is due. The first text is copied because
    // the view points into a buffer that is about to change.
    if (count > 0) {
        if (d.count == 0) d.first = first.first(qMin<qsizetype>(200, first.size())).toByteArray();
        d.count += count;
    }
    // Texts arriving within kDropLogSeconds of the last log line are only counted, so a noisy
    // channel gives one line per interval, not one per text.
    if (d.count == 0 || SecondsSince(d.logged) < kDropLogSeconds) return;
    logs_.Append(LogName::ErrCode, QStringLiteral("%1 text(s) without a tester record dropped on channel %2, the first: %3")
                                       .arg(d.count)
                                       .arg(channel)
                                       .arg(EscapeForLog(d.first)));
    d = Dropped{SteadyMs(), 0, {}};
}

void Framing::dropNonMessages(int channel, QByteArray& buffer) {
    // Where a heartbeat and a "Result:" marker stand is looked up once and
    // again only when passed, so a buffer full of "#" costs one scan.
    qsizetype pos = 0, firstEnd = 0;
    int count = 0;
    qsizetype result = buffer.indexOf(kResult);
    qsizetype dev = buffer.indexOf(kDevName);
    qsizetype devEnd = dev >= 0 ? buffer.indexOf('\r', dev) : -1;
    // Each pass drops one text ending in "#". From "a#b#Result:1" two are dropped and "Result:1"
    // stays. The "Result:" position needs no second search, because the loop stops before passing
    // it.
    for (;;) {
        const qsizetype hash = buffer.indexOf('#', pos);
        if (hash < 0) break;
        if (dev >= 0 && devEnd >= 0 && dev < hash) break;  // a heartbeat comes first
        if (result >= 0 && result < hash) break;            // a tester record
        if (count++ == 0) firstEnd = hash + 1;
        pos = hash + 1;
        // Only a marker with no CR behind it can be passed; a complete heartbeat has ended the
        // loop above.
        if (dev >= 0 && dev < pos) {
            dev = buffer.indexOf(kDevName, pos);
            devEnd = dev >= 0 ? buffer.indexOf('\r', dev) : -1;
        }
    }
    if (count == 0) return;
    noteDropped(channel, QByteArrayView(buffer).first(firstEnd), count);
    // Removed in one go, so the rest of the buffer is moved once and not for each text.
    buffer.remove(0, pos);
}

bool Framing::ProcessChannel(int channel) {
    if (!state_.ValidChannel(channel)) return false;
    // One record at a time is out for evaluation, which keeps a channel's answers in the order of
    // its records.
    if (waiting_[size_t(channel)]) return false;
    QByteArray& buffer = state_.recvBuffer[size_t(channel)];
    dropNonMessages(channel, buffer);
    noteDropped(channel, {}, 0);  // a count the last minute kept back
    const StationMessage m = NextMessage(buffer);
    if (m.kind == StationMessage::Kind::None) return false;
    // Only this message leaves the buffer: what follows it, or arrives while
    // it is answered, waits for the next pass.
    buffer.remove(m.removeFrom, m.consumed);
    if (m.kind == StationMessage::Kind::Heartbeat) heartbeat(channel, m);
    else record(channel, m);
    // True means that a message was taken, and more may be waiting in the buffer.
    return true;
}

void Framing::ProcessSimulation() {
    // While an earlier simulated record is unanswered the new text is kept. Afterwards only its
    // first message is used, and a simulated heartbeat has no effect.
    if (simulation_.isEmpty() || simulationWaiting_) return;
    const StationMessage m = NextMessage(simulation_);
    simulation_.clear();
    if (m.kind == StationMessage::Kind::Record) record(kNoChannel, m);
}

void Framing::heartbeat(int channel, const StationMessage& m) {
    const ChannelPlan& plan = state_.Plan();
    const bool serial = plan.IsSerialChannel(channel);
    // p is the state's panel number; the console and the test's slot use p - 1.
    const int p = state_.FindStationPanel(m.name);
    if (serial) {
        const int n = channel - plan.firstSerialChannel;
        if (n < int(state_.serialLastRecv.size())) state_.serialLastRecv[size_t(n)] = SteadyMs();
    }
    PanelModel* panel = console_.Panel(p - 1);
    if (rules_.heartbeatMarksPanel && panel) {
        panel->background = kHeardGreen;
        if (!serial) {
            const QString address = links_.RemoteAddress(channel);
            // An address already in brackets is replaced, not added to, so the caption does not
            // grow with each heartbeat.
            const qsizetype bracket = panel->caption.indexOf(QLatin1Char('['));
            panel->caption = bracket >= 0 ? panel->caption.left(bracket).trimmed() + QStringLiteral(" [") + address +
                                                QStringLiteral("]   ")
                                          : panel->caption.trimmed() + QStringLiteral(" [") + address +
                                                QStringLiteral("]    ");
        }
    }
    if (state_.ValidPanel(p)) {
        state_.panelLastHeard[size_t(p)] = Now();
        state_.panelHeardAt[size_t(p)] = SteadyMs();
        state_.stations[size_t(p)].lastTime = ToDays(Now());
    }
    if (console_.panelChanged) console_.panelChanged(p - 1);
    // The length is given so that exactly these two bytes are sent. Serial stations get no answer
    // to a heartbeat.
    if (m.answer && !serial) links_.SendTcp(channel, QByteArray("\x0f\r", 2));
}

void Framing::record(int channel, const StationMessage& m) {
    const bool live = channel != kNoChannel;
    if (live) {
        // curRecord is emptied when the record is done with, however it ends; lastRecord stays.
        state_.curRecord[size_t(channel)] = m.text;
        state_.lastRecord[size_t(channel)] = m.text;
    }
    if (!m.hasResult) {
        // Not a tester record: no answer, but a trace of what was dropped.
        noteDropped(channel, m.text, 1);
        if (live) state_.curRecord[size_t(channel)].clear();
        return;
    }
    if (rawRecordLogging_) {
        logs_.AppendRawRecord(QString::fromLatin1(m.text));
        if (m.intercepted) {
            // Two records run together: neither can be trusted.
            logs_.AppendRawIntercepted();
            if (live) state_.curRecord[size_t(channel)].clear();
            return;
        }
    }
    // Sent before the evaluation, so the station does not wait for the database to learn that its
    // record arrived. Records refused above do not get it.
    send(channel, QByteArrayLiteral("!"));
    if (live && state_.Plan().IsSerialChannel(channel)) {
        const int n = channel - state_.Plan().firstSerialChannel;
        if (n < int(state_.serialLastRecv.size())) state_.serialLastRecv[size_t(n)] = SteadyMs();
    }
    if (!m.storedTimeComplete) {
        // A stored time without its closing space cannot be cut; it is dropped.
        logs_.Append(LogName::ErrCode, QStringLiteral("Record without the end of its stored time dropped: ") +
                                           QString::fromLatin1(m.text));
        if (live) state_.curRecord[size_t(channel)].clear();
        return;
    }

    const int p = state_.FindStationPanel(m.station);
    if (state_.ValidPanel(p)) {
        state_.stations[size_t(p)].lastTime = ToDays(Now());
        state_.panelLastHeard[size_t(p)] = Now();
        state_.panelHeardAt[size_t(p)] = SteadyMs();
    }

    TestRecord test;
    test.card = m.card;
    test.ws = m.ws;
    test.lf = m.lf;
    test.rf = m.rf;
    test.station = m.station;
    test.slot = p - 1;
    test.testTime = m.testTime;
    test.rawRecord = rawRecordLogging_ ? QString::fromLatin1(m.text) : QString();
    test.quotedRecord = QString::fromLatin1(m.text);
    // Without later_ the evaluation runs right here and the channel never becomes waiting.
    if (!later_) {
        answer(channel, m.testTime, evaluate_(test));
        return;
    }
    // Must be set before later_ is called: if the verdict came at once, setting it afterwards
    // would leave the channel waiting for good.
    if (live) waiting_[size_t(channel)] = true;
    else simulationWaiting_ = true;
    const quint64 session = live ? sessions_[size_t(channel)] : 0;
    // The callback uses this object without a lock, so it must run while the object exists and on
    // the thread that calls ProcessChannel.
    later_(test, [this, channel, live, session, storedTime = m.testTime](const Verdict& verdict) {
        if (!live) {
            simulationWaiting_ = false;
        } else {
            waiting_[size_t(channel)] = false;
            // The station that sent it has gone; another may be there now.
            if (sessions_[size_t(channel)] != session) return;
        }
        answer(channel, storedTime, verdict);
        if (onAnswered) onAnswered();
    });
}

void Framing::answer(int channel, const QString& storedTime, const Verdict& verdict) {
    const bool live = channel != kNoChannel;
    const QString reply = verdict.reply ? *verdict.reply + QLatin1Char('\r') : QStringLiteral("Test Again");
    // A record with a stored time gets at most a "*" and not the verdict.
    if (!storedTime.isEmpty()) {
        if (rules_.answerStoredRecord) send(channel, QByteArrayLiteral("*\r"));
    } else {
        send(channel, (TrimSpaces(reply) + QLatin1Char('\r')).toLatin1());
        // Only a verdict sent over TCP sets this time; the "!" and "*" do not.
        if (live && state_.ValidElement(channel) && !state_.Plan().IsSerialChannel(channel))
            state_.lastSendTime[size_t(channel)] = SteadyMs();
    }
    if (live) state_.curRecord[size_t(channel)].clear();
}

}  // namespace kelvane
