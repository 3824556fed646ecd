/*
 * Drives Framing by hand: a test puts bytes into a channel's receive buffer, calls ProcessChannel
 * and looks at what the fake links were given, which records reached the evaluator and what
 * changed in state, panels and logs. One call takes at most one message, so a second message needs
 * a second call. A record is acknowledged with "!" first and answered afterwards, either at once
 * or when a later verdict arrives. The last tests put the same Framing under a RunLoop to check
 * when passes start and that they do not nest.
 */
#include "reader/framing.h"
#include "reader/runloop.h"

#include "reader/editions/editions.h"

#include "support/events.h"
#include "support/fixedclock.h"
#include "support/qtprint.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {


// Collects output per channel, TCP and serial alike, in the order it was sent. Nothing is cleared
// between passes, so a test that compares for equality sees all the channel has been sent so far.
class FakeLinks : public ChannelLinks {
public:
    void SendTcp(int channel, const QByteArray& text) override { sent[channel] += text; }
    void SendSerial(int channel, const QByteArray& text) override { sent[channel] += text; }
    // The last number is the channel, so a caption shows which channel a heartbeat came in on.
    QString RemoteAddress(int channel) const override { return QStringLiteral("10.0.0.%1").arg(channel); }
    void Yield() override {}
    std::map<int, QByteArray> sent;
};

class FramingTest : public ::testing::Test {
protected:
    // Stations count from 1 and panels from 0, so station 7 is shown on console.panels[6] and its
    // records carry slot 6.
    FramingTest() {
        state.stations[7].SetName(u"ESD01");
        for (int p = 1; p <= plan.panels; ++p) console.panels[size_t(p - 1)].caption = QStringLiteral("COMM %1 ").arg(p);
    }
    // The evaluator looks at reply when a record is evaluated, so a test may change it after
    // making the Framing. A null reply stands for an evaluation that failed. The Framing refers to
    // the fixture's members and must not outlive them.
    Framing Make(bool raw = false, FramingRules rules = editions::Sql().framing) {
        return Framing(state, console, links, logs,
                       [this](TestRecord& t) {
                           tests.push_back(t);
                           return reply ? Verdict{q(reply), {}} : Verdict{std::nullopt, DbError{-1, q("down")}};
                       },
                       rules, raw);
    }
    FixedClock clock{MakeDateTime(2026, 12, 13, 7, 30, 0)};
    QTemporaryDir dir;
    DailyLogs logs{dir.path()};
    // Declared before state and console because their initialisers read it, just as dir comes
    // before logs.
    const ChannelPlan plan = editions::Sql().channels;
    ReaderState state{plan};
    ConsoleModel console{plan.panels};
    FakeLinks links;
    std::vector<TestRecord> tests;
    const char* reply = "Anna Keller    $pPQSW@26/12/13 07:30:00";
};

TEST_F(FramingTest, RecordIsAcknowledgedEvaluatedAndAnswered) {
    Framing f = Make();
    state.recvBuffer[1] = "Result:173644\r\n5.00 8.00 4.10 ESD01/1 #";
    f.ProcessChannel(1);
    // The acknowledgement, the verdict text and two carriage returns arrive as one run, because
    // the evaluator answered within the pass.
    EXPECT_EQ(links.sent[1], QByteArray("!Anna Keller    $pPQSW@26/12/13 07:30:00\r\r"));
    ASSERT_EQ(tests.size(), 1u);
    const TestRecord& t = tests[0];
    EXPECT_EQ(t.card, q("173644"));
    EXPECT_EQ(t.ws + q("|") + t.lf + q("|") + t.rf, q("5.00|8.00|4.10"));
    EXPECT_EQ(t.station, q("ESD01/1"));
    EXPECT_EQ(t.slot, 6);  // panel 7 holds ESD01
    EXPECT_EQ(t.testTime, QString());
    EXPECT_EQ(t.rawRecord, QString());  // raw-record logging off
    // Kept whether or not raw records are logged, unlike rawRecord.
    EXPECT_EQ(t.quotedRecord, q("Result:173644\r\n5.00 8.00 4.10 ESD01/1 #"));
    EXPECT_TRUE(state.recvBuffer[1].isEmpty());
    // Indexed by station number, hence 7 and not the slot's 6. Now() can be compared exactly
    // because the fixture's clock stands still.
    EXPECT_EQ(state.panelLastHeard[7], Now());
    EXPECT_EQ(state.panelHeardAt[7], SteadyMs());
    EXPECT_EQ(state.lastSendTime[1], SteadyMs());
}

TEST_F(FramingTest, Records) {
    struct Case {
        const char* name;
        const char* buffer;
        const char* sent;
        const char* card;
        const char* station;
        const char* testTime;
        int slot;
    };
    // A readable stored time is answered with "*" in place of the verdict, and both spellings
    // become the same text. With month 13 or the year 1900 the time is left empty and the record
    // is answered like a live test. In the last case nothing ends the card, so it stays empty: 42,
    // 5 and 8 fill the three measurements and "4 ESD01" is left as the station.
    const Case cases[] = {
        {"stored time", "Result:1\r\n5 8 4 @2018-03-05 14:07:09 ESD01#", "!*\r", "1", "ESD01", "05-Mar-2018 14:07:09", 6},
        {"stored time, other form", "Result:1\r\n5 8 4 @05-Mar-2018 14:07:09 ESD01#", "!*\r", "1", "ESD01", "05-Mar-2018 14:07:09", 6},
        {"stored time unreadable", "Result:1\r\n5 8 4 @2018-13-05 14:07:09 ESD01#", "!V\r\r", "1", "ESD01", "", 6},
        {"stored time before 1905", "Result:1\r\n5 8 4 @1900-01-01 00:00:00 ESD01#", "!V\r\r", "1", "ESD01", "", 6},
        {"unknown station", "Result:1\r\n5 8 4 ESD09#", "!V\r\r", "1", "ESD09", "", 0},
        {"name over 10 characters", "Result:1\r\n5 8 4 ESD01ABCDEFGH#", "!V\r\r", "1", "ESD01ABCDEFGH", "", 0},
        {"text before the marker", "noise Result:42\r\n5 8 4 ESD01 #", "!V\r\r", "42", "ESD01", "", 6},
        {"no CR after the card", "Result:42 5 8 4 ESD01#", "!V\r\r", "", "4 ESD01", "", 0},
    };
    reply = "V";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tests and links belong to the fixture and would otherwise carry over from the previous
        // case.
        tests.clear();
        links.sent.clear();
        Framing f = Make();
        state.recvBuffer[3] = c.buffer;
        f.ProcessChannel(3);
        EXPECT_EQ(links.sent[3], QByteArray(c.sent));
        ASSERT_EQ(tests.size(), 1u);
        EXPECT_EQ(tests[0].card, q(c.card));
        EXPECT_EQ(tests[0].station, q(c.station));
        EXPECT_EQ(tests[0].testTime, q(c.testTime));
        EXPECT_EQ(tests[0].slot, c.slot);
    }
}

TEST_F(FramingTest, SplitRecordWaitsForItsEnd) {
    Framing f = Make();
    // The cuts fall inside the marker, between CR and LF, and between the fields. Not even the "!"
    // may go out before the closing "#" has arrived.
    for (const char* piece : {"Resu", "lt:173644\r", "\n5.00 8.00 ", "4.10 ESD01"}) {
        state.AppendReceived(2, piece);
        f.ProcessChannel(2);
        EXPECT_TRUE(links.sent[2].isEmpty());
    }
    state.AppendReceived(2, " #");
    f.ProcessChannel(2);
    EXPECT_TRUE(links.sent[2].startsWith("!Anna"));
}

TEST_F(FramingTest, OneMessagePerPassAndNothingLost) {
    Framing f = Make();
    state.recvBuffer[1] = "Result:1\r\n5 8 4 ESD01#Result:2\r\n5 8 4 ESD01#ADevName$ESD01x\r";
    f.ProcessChannel(1);
    f.ProcessChannel(1);
    EXPECT_EQ(tests.size(), 2u);
    EXPECT_EQ(tests[1].card, q("2"));
    // The rest of the buffer must survive both passes byte for byte, because the next message
    // already lies in it.
    EXPECT_EQ(state.recvBuffer[1], QByteArray("ADevName$ESD01x\r"));
    f.ProcessChannel(1);
    EXPECT_TRUE(state.recvBuffer[1].isEmpty());

    // A heartbeat ahead of a record: the heartbeat first, then the record.
    tests.clear();
    // Messages are taken by their position in the buffer and not by their kind.
    state.recvBuffer[1] = "DevName$ESD01x\rResult:3\r\n5 8 4 ESD01#";
    f.ProcessChannel(1);
    EXPECT_TRUE(tests.empty());
    f.ProcessChannel(1);
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0].card, q("3"));
}

TEST_F(FramingTest, Heartbeats) {
    Framing f = Make();
    state.recvBuffer[4] = "DevName$ESD01x\r";
    f.ProcessChannel(4);
    EXPECT_EQ(links.sent[4], QByteArray("\x0f\r"));
    // A reference, so the checks further down see what later heartbeats do to the same panel.
    const PanelModel& panel = console.panels[6];
    EXPECT_EQ(panel.background, (Rgb{130, 255, 130}));
    // The first address is followed by four spaces, the replacement below by three; both are
    // pinned as they are.
    EXPECT_EQ(panel.caption, q("COMM 7 [10.0.0.4]    "));
    EXPECT_EQ(state.panelLastHeard[7], Now());
    EXPECT_EQ(state.panelHeardAt[7], SteadyMs());
    EXPECT_EQ(state.stations[7].lastTime, ToDays(Now()));
    // Again: the address part is replaced, three spaces after the bracket.
    state.recvBuffer[5] = "ADevName$ESD01x\r";
    f.ProcessChannel(5);
    EXPECT_TRUE(links.sent[5].isEmpty());  // "A": no answer
    EXPECT_EQ(panel.caption, q("COMM 7 [10.0.0.5]   "));

    // On a serial line: green and heard, no answer, caption unchanged.
    state.recvBuffer[104] = "DevName$ESD01x\r";
    f.ProcessChannel(104);
    EXPECT_TRUE(links.sent[104].isEmpty());
    EXPECT_EQ(state.serialLastRecv[4], SteadyMs());
    EXPECT_EQ(panel.caption, q("COMM 7 [10.0.0.5]   "));

    // An unknown station shows on the general panel.
    state.recvBuffer[6] = "DevName$NOSUCHSTATIONx\r";
    f.ProcessChannel(6);
    // The unknown name falls back to station 1, which is index 0 here.
    EXPECT_EQ(console.panels[0].background, (Rgb{130, 255, 130}));
}

// kelvane-8001: a heartbeat is answered and heard, and its panel left as it is.
TEST_F(FramingTest, HeartbeatsLeaveThePanelIn8001) {
    Framing f = Make(false, editions::Reader8001().framing);
    // A copy, since a reference would compare the panel with itself.
    const PanelModel before = console.panels[6];
    state.recvBuffer[4] = "DevName$ESD01x\r";
    f.ProcessChannel(4);
    EXPECT_EQ(links.sent[4], QByteArray("\x0f\r"));
    EXPECT_EQ(state.panelLastHeard[7], Now());
    EXPECT_EQ(state.panelHeardAt[7], SteadyMs());
    EXPECT_EQ(console.panels[6].background, before.background);
    EXPECT_EQ(console.panels[6].caption, before.caption);
}

TEST_F(FramingTest, SerialRecordsAreAnsweredOnTheirPort) {
    Framing f = Make();
    state.recvBuffer[104] = "Result:1\r\n5 8 4 ESD01#";
    f.ProcessChannel(104);
    // The framing is the same as on a TCP channel; only the link it goes out on differs.
    EXPECT_EQ(links.sent[104], QByteArray("!Anna Keller    $pPQSW@26/12/13 07:30:00\r\r"));
    EXPECT_EQ(state.serialLastRecv[4], SteadyMs());
}

TEST_F(FramingTest, DroppedAndRefusedRecords) {
    Framing f = Make(/*raw=*/true);
    // A text that ends in "#" but has no marker gets no acknowledgement, as there is no record to
    // answer, and it must still leave the buffer.
    state.recvBuffer[1] = "garbage without marker#";
    f.ProcessChannel(1);
    EXPECT_TRUE(links.sent[1].isEmpty());
    EXPECT_TRUE(state.recvBuffer[1].isEmpty());
    QFile errors(logs.PathFor(LogName::ErrCode));
    ASSERT_TRUE(errors.open(QIODevice::ReadOnly));
    EXPECT_TRUE(errors.readAll().contains("dropped on channel 1, the first: garbage without marker#"));

    // Two records run together are discarded and logged.
    state.recvBuffer[1] = "Result:1\r\n5 8 Result:2\r\n5 8 4 ESD01#";
    // The second marker comes before the first "#", so it is unclear which values belong to which
    // card. Neither is acknowledged or evaluated.
    f.ProcessChannel(1);
    EXPECT_TRUE(links.sent[1].isEmpty());
    EXPECT_TRUE(tests.empty());
    QFile raw(logs.RawRecordPath());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // Raw logging is on in this test, so the refused text can be found in full, followed by the
    // line that marks it as refused.
    EXPECT_EQ(raw.readAll(), QByteArray("2026-12-13 07:30:00: Result:1\r\n5 8 Result:2\r\n5 8 4 ESD01#\r\n\r\n"
                                        "Error Intercepted *************\r\n\r\n\r\n"));

    // A stored time without its closing space is acknowledged, then dropped once.
    state.recvBuffer[1] = "Result:1\r\n5 8 4 @2018-03-05#";
    f.ProcessChannel(1);
    // The second pass finds nothing left; a record still in the buffer would be acknowledged again
    // and give "!!".
    f.ProcessChannel(1);
    EXPECT_EQ(links.sent[1], QByteArray("!"));
    EXPECT_TRUE(tests.empty());
    EXPECT_TRUE(state.recvBuffer[1].isEmpty());
}

// Text that is no message costs a station no pass: any amount of it goes in
// the pass that answers the record behind it, and the log hears of it once
// a minute, with a count, in printable text.
TEST_F(FramingTest, GarbageCostsNoPass) {
    Framing f = Make();
    QByteArray junk(64 * 1024, '#');
    // The length is given because the bytes include a zero, at which a plain string would end.
    junk.replace(100, 6, QByteArray("\x01\xff\r\n\x00z", 6));
    state.recvBuffer[1] = junk + "Result:173644\r\n5 8 4 ESD01#";
    f.ProcessChannel(1);
    EXPECT_EQ(links.sent[1], QByteArray("!Anna Keller    $pPQSW@26/12/13 07:30:00\r\r"));
    EXPECT_TRUE(state.recvBuffer[1].isEmpty());

    // Opens the file anew on each call, so it returns what has been written up to then, or nothing
    // while there is no file.
    auto log = [&] {
        QFile f(logs.PathFor(LogName::ErrCode));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QByteArray text = log();
    EXPECT_EQ(text.count("dropped on channel 1"), 1) << text.constData();
    // The flood: 65536 "#", six of which were other bytes that join the next.
    EXPECT_TRUE(text.contains("65530 text(s) without a tester record dropped on channel 1, the first: #\r\n"));
    // More within the minute are counted, not logged; the count comes after it.
    state.recvBuffer[1] = "a\x02#b#c#";
    // Three texts, each ending in "#". They are held back because the channel has already logged
    // within the minute.
    f.ProcessChannel(1);
    EXPECT_EQ(log().count("dropped on channel"), 1);
    clock.Advance(Framing::kDropLogSeconds);
    // The buffer is empty now, so it is the pass itself that writes out the held count once the
    // time is up.
    f.ProcessChannel(1);
    text = log();
    EXPECT_EQ(text.count("dropped on channel 1"), 2) << text.constData();
    EXPECT_TRUE(text.contains("3 text(s) without a tester record dropped on channel 1, the first: a<02>#\r\n"))
        << text.constData();
    // Channel 2 logs at once although channel 1 has just done so: the limit counts per channel.
    // Control characters and 7F are written as hex in brackets, while bytes from the upper half go
    // through unchanged.
    state.recvBuffer[2] = QByteArray("x\x01\x7f\xa0\xe9#", 6);
    f.ProcessChannel(2);
    EXPECT_TRUE(log().contains("the first: x<01><7F>\xa0\xe9#\r\n")) << log().constData();
    for (char c : log())
        EXPECT_TRUE(uchar(c) >= 0x20 || c == '\r' || c == '\n' || c == '\t') << int(uchar(c));
}

// Verdicts that come later (from the evaluation's threads): a station's
// next message waits for its verdict, other stations go on, and a verdict
// for a station that has gone meanwhile goes nowhere.
TEST_F(FramingTest, LaterVerdictsKeepEachStationInOrder) {
    Framing f = Make();
    std::vector<std::pair<TestRecord, std::function<void(const Verdict&)>>> due;
    // Takes the place of the evaluator passed in Make. The callbacks are stored, so the test
    // decides when and in which order verdicts arrive.
    f.EvaluateElsewhere([&](const TestRecord& t, std::function<void(const Verdict&)> done) {
        due.emplace_back(t, std::move(done));
    });
    int answered = 0;
    f.onAnswered = [&] { ++answered; };
    state.recvBuffer[1] = "Result:100001\r\n5.00 8.00 4.10 ESD01 #Result:100002\r\n5.00 8.00 4.10 ESD01 #";
    state.recvBuffer[2] = "Result:100003\r\n5.00 8.00 4.10 ESD01 #";
    state.recvBuffer[3] = "Result:100004\r\n5.00 8.00 4.10 ESD01 #";
    // The second round gives channel 1 the chance to take its second record too early.
    for (int pass = 0; pass < 2; ++pass)
        for (int channel = 1; channel <= 3; ++channel) f.ProcessChannel(channel);
    ASSERT_EQ(due.size(), 3u);  // channel 1's second record waits for its first verdict
    EXPECT_EQ(links.sent[1], QByteArray("!"));
    EXPECT_EQ(due[0].first.card + due[1].first.card + due[2].first.card, q("100001100003100004"));

    state.ResetElement(3);  // its station leaves before the verdict
    // Resetting the element clears the channel's state; this call makes the Framing give up the
    // verdict still due, which might otherwise go to the next station on that channel.
    f.ChannelReset(3);
    // The verdicts come back in the reverse of the order the tests went out, so none may depend on
    // another having arrived.
    due[2].second(Verdict{q("Gone"), {}});
    due[1].second(Verdict{q("Second"), {}});
    due[0].second(Verdict{std::nullopt, DbError{-1, q("down")}});
    EXPECT_EQ(links.sent[1], QByteArray("!Test Again\r"));
    EXPECT_EQ(links.sent[2], QByteArray("!Second\r\r"));
    EXPECT_EQ(links.sent[3], QByteArray("!"));
    // The failed evaluation on channel 1 counts as answered, since its station was told to test
    // again. The verdict for the reset channel does not count.
    EXPECT_EQ(answered, 2);

    // True means that a message was taken, which the verdict just delivered has made possible.
    EXPECT_TRUE(f.ProcessChannel(1));
    ASSERT_EQ(due.size(), 4u);
    EXPECT_EQ(due[3].first.card, q("100002"));
    EXPECT_FALSE(f.ProcessChannel(1));  // nothing more, and one still due
}

TEST_F(FramingTest, NoVerdictMeansTestAgain) {
    // The evaluator now returns no verdict and a database error. The station must still hear
    // something, or it would wait after the "!".
    reply = nullptr;
    Framing f = Make();
    state.recvBuffer[1] = "Result:1\r\n5 8 4 ESD01#";
    f.ProcessChannel(1);
    EXPECT_EQ(links.sent[1], QByteArray("!Test Again\r"));
}

TEST_F(FramingTest, RawRecordsAreLoggedAndPassedOn) {
    Framing f = Make(/*raw=*/true);
    state.recvBuffer[1] = "Result:1\r\n5 8 4 ESD01#";
    f.ProcessChannel(1);
    ASSERT_EQ(tests.size(), 1u);
    // The record is passed on with its line break and closing "#", as it was received.
    EXPECT_EQ(tests[0].rawRecord, q("Result:1\r\n5 8 4 ESD01#"));
    EXPECT_TRUE(QFile::exists(logs.RawRecordPath()));
}

TEST_F(FramingTest, NoRawLogWhenLoggingIsOff) {
    Framing f = Make();
    state.recvBuffer[1] = "Result:1\r\n5 8 4 ESD01#";
    f.ProcessChannel(1);
    EXPECT_FALSE(QFile::exists(logs.RawRecordPath()));
}

TEST(ReceiveBuffer, StaysBoundedUnderAFlood) {
    ReaderState state{editions::Sql().channels};
    const QByteArray chunk(64 * 1024, 'x');
    for (int i = 0; i < 1600; ++i) state.AppendReceived(1, chunk);  // 100 MB without a marker
    // 1600 chunks of 65536 bytes are 104,857,600 bytes, and the buffer must not grow with them.
    EXPECT_LE(state.recvBuffer[1].size(), ReaderState::kBufferLimit);
    state.AppendReceived(1, "Result:1\r\n5 8 4 ESD01#");
    // The newest bytes are the ones kept, so a record that follows the flood is complete and can
    // be found behind the leftover text.
    EXPECT_TRUE(state.recvBuffer[1].endsWith("ESD01#"));
    EXPECT_FALSE(NextMessage(state.recvBuffer[1]).card.isEmpty());
}

// What follows a blank is not part of the name, so "ESD01 / 1" finds station 7. Ten characters are
// compared in full, and ESD0123456 is not mistaken for ESD01. Eleven characters, another case or
// an empty name give 1, the general panel.
TEST(StationPanel, ByName) {
    ReaderState state{editions::Sql().channels};
    state.stations[7].SetName(u"ESD01");
    state.stations[9].SetName(u"ESD0123456");
    EXPECT_EQ(state.FindStationPanel(q("ESD01")), 7);
    EXPECT_EQ(state.FindStationPanel(q("ESD01 / 1")), 7);
    EXPECT_EQ(state.FindStationPanel(q("ESD0123456")), 9);
    EXPECT_EQ(state.FindStationPanel(q("ESD01234567")), 1);
    EXPECT_EQ(state.FindStationPanel(q("esd01")), 1);
    EXPECT_EQ(state.FindStationPanel(q("")), 1);
}

}  // namespace

// The pass that the arrival of bytes starts; the timer is set far off so
// that only a wake can run one.
class RunLoopTest : public FramingTest {
protected:
    static constexpr int kNever = 3600 * 1000;
    SerialLinks serial{0, [](int) { return QString(); }};
};

TEST_F(RunLoopTest, ArrivingBytesStartAPassThatTakesOneMessagePerChannel) {
    Framing f = Make();
    RunLoop loop(state, f, serial, logs, q("Run: "), nullptr, kNever);
    // A wake before Start must neither run a pass nor cause trouble once the loop is started.
    loop.Wake();  // before Start: nothing runs
    QCoreApplication::processEvents();
    loop.Start();
    state.recvBuffer[1] = "Result:173644\r\n5.00 8.00 4.10 ESD01/1 #Result:173645\r\n5.00 8.00 4.10 ESD01/1 #";
    state.recvBuffer[2] = "Result:173646\r\n5.00 8.00 4.10 ESD01/1 #";
    // The bytes were put straight into the buffers, so nothing has told the loop about them yet.
    EXPECT_TRUE(tests.empty());
    loop.Wake();
    loop.Wake();  // coalesced
    ASSERT_TRUE(Until([&] { return tests.size() >= 2; }));
    // Gives a second pass the chance to show itself: had the two wakes not been merged, channel
    // 1's second record would be evaluated here and the count would be 3.
    QCoreApplication::processEvents();
    ASSERT_EQ(tests.size(), 2u);  // one per channel; the second record of channel 1 waits
    EXPECT_EQ(tests[0].card, q("173644"));
    EXPECT_EQ(tests[1].card, q("173646"));
    // The waiting record needs another wake, because the timer will not come round within the
    // test.
    loop.Wake();
    ASSERT_TRUE(Until([&] { return tests.size() >= 3; }));
    EXPECT_EQ(tests[2].card, q("173645"));
}

TEST_F(RunLoopTest, BytesArrivingDuringAPassStartAnotherAfterIt) {
    // The evaluator has to wake a loop that is built after it, so it goes through a pointer that
    // is set before Start.
    RunLoop* running = nullptr;
    int depth = 0, deepest = 0;
    Framing f(state, console, links, logs,
              [&](TestRecord& t) {
                  deepest = std::max(deepest, ++depth);
                  tests.push_back(t);
                  // Only the first test sends more; otherwise each pass would start another
                  // without end.
                  if (tests.size() == 1) {
                      // A station sends while this test is evaluated.
                      state.recvBuffer[1] += "Result:173645\r\n5.00 8.00 4.10 ESD01/1 #";
                      running->Wake();
                      // Runs the event loop inside the evaluation, where a badly timed wake would
                      // start a nested pass and raise depth to 2.
                      QCoreApplication::processEvents();
                  }
                  --depth;
                  return Verdict{q(reply), {}};
              },
              editions::Sql().framing, false);
    RunLoop loop(state, f, serial, logs, q("Run: "), nullptr, kNever);
    running = &loop;
    loop.Start();
    state.recvBuffer[1] = "Result:173644\r\n5.00 8.00 4.10 ESD01/1 #";
    loop.Wake();
    // The test does not wake the loop again, so the second record is reached only if the wake made
    // during the pass was remembered.
    ASSERT_TRUE(Until([&] { return tests.size() >= 2; }));
    EXPECT_EQ(tests[1].card, q("173645"));
    EXPECT_EQ(deepest, 1);  // never re-entered
}
