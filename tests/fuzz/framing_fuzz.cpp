// The framing under a pass loop, as the run loop drives it: station bytes
// arrive in chunks on a few channels, passes run in between, and what the
// framing answers is checked against what must hold whatever the stations
// send. Links and evaluation are fakes; everything else is the reference
// build's.
//
// Input: one flag byte, then the station bytes in chunks (fuzzcheck.h).
//   flags:   bit 0 raw-record logging, bit 1 a heartbeat marks its panel,
//            bit 2 a stored record is answered "*", bit 3 the evaluation
//            fails, bit 4 the first chunk is also the Simulation record
//   command: bits 0-2 the channel of the chunk, bit 3 it arrives while the
//            next pass yields, bits 4-5 passes run after it (0-3), bit 6 it
//            is sent 64 times, bit 7 the channel's connection is closed
//            and handed to a new one before it arrives
#include "fuzzcheck.h"

#include "common/dailylog.h"
#include "common/datetime.h"
#include "reader/channels.h"
#include "reader/editions/editions.h"
#include "reader/framing.h"

#include <QDir>

#include <array>
#include <map>

using namespace kelvane;

namespace {

// TCP elements, channel 100 (no element and no serial line), serial
// lines, and the last channel.
constexpr std::array<int, 8> kChannels = {0, 1, 57, 99, 100, 101, 102, 200};

// ReaderState::AppendReceived: messages waiting their turn queue up to four
// times the limit, text with no message in sight much less.
constexpr qsizetype kMostBuffered = 4 * ReaderState::kBufferLimit;

constexpr int kSimulating = -2;  // the Simulation record is being judged

const QString kReply = QStringLiteral("Anna Keller    $pPQSW@26/12/13 07:30:00");

// Made once. Each execution starts from a copy of the fresh state, assigned
// over the same objects: that keeps ASan from handing out and clearing new
// pages every time, which would cost more than the framing itself.
DailyLogs* logs = nullptr;
const ReaderState* freshState = nullptr;  // as the reference build starts, three stations named
const ConsoleModel* freshConsole = nullptr;
ReaderState* sharedState = nullptr;
ConsoleModel* sharedConsole = nullptr;

struct Run;

class FakeLinks : public ChannelLinks {
public:
    explicit FakeLinks(Run& run) : run_(run) {}
    void SendTcp(int channel, const QByteArray& text) override;
    void SendSerial(int channel, const QByteArray& text) override;
    QString RemoteAddress(int) const override { return QStringLiteral("127.0.0.1"); }
    void Yield() override;

private:
    Run& run_;
};

// One execution: the reader's state, the framing and what was seen.
struct Run {
    explicit Run(std::uint8_t flags)
        : flags(flags),
          state(*sharedState),
          console(*sharedConsole),
          links(*this),
          framing(state, console, links, *logs, [this](TestRecord& t) { return evaluate(t); },
                  FramingRules{.heartbeatMarksPanel = (flags & 2) != 0, .answerStoredRecord = (flags & 4) != 0},
                  (flags & 1) != 0) {
        state = *freshState;
        console = *freshConsole;
    }
    // What an execution allocates is freed by its end, so that libFuzzer's
    // leak check has nothing to look into.
    ~Run() {
        state = *freshState;
        console = *freshConsole;
    }

    void receive(int channel, const QByteArray& bytes) {
        state.AppendReceived(channel, bytes);
        received[channel] += bytes.size();
        checkBuffers();
    }

    // Text that arrives while the framing waits on a link or the database.
    void deliverPending() {
        if (!pending) return;
        const auto [channel, bytes] = *std::exchange(pending, std::nullopt);
        receive(channel, bytes);
    }

    void sent(int channel, const QByteArray& text) {
        FUZZ_CHECK(current != kSimulating, "the Simulation record was answered to a station");
        FUZZ_CHECK(channel == current, "an answer went to a channel other than the one being framed");
        FUZZ_CHECK(received[channel] > 0, "an answer on a channel that has received nothing");
        ++sends;
        if (text == QByteArray("\x0f\r", 2)) ++answers;
        if (text.startsWith('!')) ++acks;
        deliverPending();
    }

    Verdict evaluate(TestRecord& t) {
        ++answers;
        FUZZ_CHECK(t.slot >= 0 && t.slot < state.Plan().panels, "a record evaluated for a panel that does not exist");
        FUZZ_CHECK(t.testTime.isEmpty() || ParseDateTime(t.testTime), "a stored time handed on that cannot be read");
        deliverPending();
        if (flags & 8) return {std::nullopt, DbError{-1, QStringLiteral("database down")}};
        return {kReply, {}};
    }

    void checkBuffers() const {
        for (const int c : kChannels)
            FUZZ_CHECK(state.recvBuffer[size_t(c)].size() <= kMostBuffered, "a receive buffer grew past its bound");
    }

    qsizetype buffered() const {
        qsizetype total = 0;
        for (const int c : kChannels) total += state.recvBuffer[size_t(c)].size();
        return total;
    }

    // One call of the framing for one channel; returns whether it answered.
    bool frame(int channel) {
        current = channel;
        sends = answers = acks = 0;
        framing.ProcessChannel(channel);
        current = -1;
        FUZZ_CHECK(answers <= 1, "more than one message answered on a channel in one pass");
        FUZZ_CHECK(acks <= 1 && sends <= 2, "more than one record acknowledged on a channel in one pass");
        FUZZ_CHECK(state.curRecord[size_t(channel)].isEmpty(), "a record left current after its pass");
        checkBuffers();
        return sends > 0 || answers > 0;
    }

    // One run-loop pass over the channels; returns whether anything was answered.
    bool pass() {
        bool answered = false;
        for (const int c : kChannels) answered = frame(c) || answered;
        return answered;
    }

    const std::uint8_t flags;
    ReaderState& state;
    ConsoleModel& console;
    FakeLinks links;
    Framing framing;
    std::map<int, qsizetype> received;  // bytes since the connection began
    std::optional<std::pair<int, QByteArray>> pending;
    int current = -1;
    int sends = 0, answers = 0, acks = 0;
};

void FakeLinks::SendTcp(int channel, const QByteArray& text) {
    FUZZ_CHECK(!run_.state.Plan().IsSerialChannel(channel), "a serial station answered over TCP");
    run_.sent(channel, text);
}

void FakeLinks::SendSerial(int channel, const QByteArray& text) {
    FUZZ_CHECK(run_.state.Plan().IsSerialChannel(channel), "a TCP station answered on a serial line");
    run_.sent(channel, text);
}

void FakeLinks::Yield() { run_.deliverPending(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseFixedTimeZone();
    // One fixed moment: a finding replays the same way at any hour.
    SetClockSource([] { return MakeDateTime(2026, 12, 13, 7, 30, 0); });
    // The framing writes its logs, but a long run must not fill the disk:
    // a folder that does not exist takes every line and keeps none.
    logs = new DailyLogs(QDir::temp().filePath(QStringLiteral("kelvane-fuzz-no-such-folder/logs")));

    auto* state = new ReaderState(editions::Sql().channels);
    state->stations[2].SetName(u"A");
    state->stations[7].SetName(u"ESD01");
    state->stations[100].SetName(u"GATE 9");
    auto* console = new ConsoleModel(state->Plan().panels);
    for (int p = 1; p <= state->Plan().panels; ++p)
        console->panels[size_t(p - 1)].caption = QStringLiteral("COMM %1 ").arg(p);
    freshState = state;
    freshConsole = console;
    sharedState = new ReaderState(*state);
    sharedConsole = new ConsoleModel(*console);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Run run(data[0]);
    const std::vector<fuzz::Chunk> chunks = fuzz::Chunks(data + 1, size - 1);

    for (const fuzz::Chunk& chunk : chunks) {
        const std::uint8_t command = chunk.command;
        const int channel = kChannels[command & 7];
        if (command & 0x80) {
            run.deliverPending();
            run.state.ResetElement(channel);
            run.received[channel] = 0;
            FUZZ_CHECK(run.state.recvBuffer[size_t(channel)].isEmpty() &&
                           run.state.curRecord[size_t(channel)].isEmpty() &&
                           run.state.lastRecord[size_t(channel)].isEmpty(),
                       "a closed connection left text behind");
        }
        const QByteArray bytes = command & 0x40 ? chunk.bytes.repeated(64) : chunk.bytes;
        if (command & 8) {
            run.deliverPending();
            run.pending = {channel, bytes};
        } else {
            run.receive(channel, bytes);
        }
        const int passes = command == 0 ? 1 : (command >> 4) & 3;
        for (int k = 0; k < passes; ++k) run.pass();
    }
    run.deliverPending();

    // The passes go on until nothing is left to answer, and each pass that
    // answers takes text away: the loop ends.
    for (;;) {
        const qsizetype before = run.buffered();
        const bool answered = run.pass();
        const qsizetype after = run.buffered();
        if (answered) FUZZ_CHECK(after < before, "a pass answered without taking its message away");
        if (after == before && !answered) break;
    }
    for (const int c : kChannels)
        FUZZ_CHECK(NextMessage(run.state.recvBuffer[size_t(c)]).kind == StationMessage::Kind::None,
                   "a message was left unanswered once the passes went quiet");

    if (run.flags & 16) {
        // The Simulation button: judged and shown, but heard by no station.
        const std::vector<QByteArray> buffers = run.state.recvBuffer;
        run.current = kSimulating;
        run.answers = 0;
        run.framing.QueueSimulation(chunks.front().bytes);
        run.framing.ProcessSimulation();
        FUZZ_CHECK(run.answers <= 1, "the Simulation record was evaluated more than once");
        FUZZ_CHECK(run.state.recvBuffer == buffers, "the Simulation record touched a station's buffer");
    }
    return 0;
}
