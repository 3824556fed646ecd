// The display's run loop on a real pseudo-terminal pair: the test writes the
// station's end, the display reads the other.
#include "display/stationdisplay.h"

#include "support/ptypair.h"
#include "support/qtprint.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::display;

namespace {


// The letters after "$" are "pHC": pass for the wrist strap, fail for the left foot, not required
// for the right. A display fed this sample therefore shows Green, Red and White in that order.
const QByteArray kSample =
    "Result:88888, 150, 23, 5, Anna Keller    $pHCWS^8920201(23-Jan-2011),@11/02/06 13:20:21\r%";

// Milliseconds, as an upper bound: qWaitFor() returns as soon as its condition holds, so the long
// limit costs time only in a failing test.
constexpr int kWait = 15000;

class StationDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        pair = std::make_unique<PtyPair>(dir.path());
        ASSERT_TRUE(pair->Ready());
    }
    // Opens the far end of the current pair, so a test that replaces the pair must call this
    // afterwards. A failed ASSERT leaves this helper, not the calling test.
    void OpenStation() {
        station = std::make_unique<SerialLine>(pair->B(), DisplayLineSettings());
        ASSERT_TRUE(station->Open()) << station->ErrorString().toStdString();
    }
    void Send(const QByteArray& bytes) { ASSERT_TRUE(station->Write(bytes)); }
    // The display never writes: nothing may wait at the station's end.
    void ExpectNothingWritten() {
        // Silence gives no condition to wait for, so this spends a fixed 300 ms with the event
        // loop running, in which the display goes on ticking and anything it wrote could arrive.
        QTest::qWait(300);
        EXPECT_TRUE(station->ReadAll().isEmpty());
    }

    // Members are destroyed in reverse order: the station's line first, then the pair, and last
    // the directory that holds the device names.
    QTemporaryDir dir;
    std::unique_ptr<PtyPair> pair;
    std::unique_ptr<SerialLine> station;
};

TEST_F(StationDisplayTest, MessageInPiecesIsShownOnceAndBangClears) {
    StationDisplay display(pair->A());
    display.Start();
    ASSERT_TRUE(display.LineOpen());
    OpenStation();

    // Each piece waits for the one before to sit in the buffer: separate ticks.
    qsizetype sent = 0;
    for (const QByteArray& piece : {QByteArray("Resu"), QByteArray("lt:88888, 150, 23, 5, Anna Keller    $pHCWS^"),
                                   QByteArray("8920201(23-Jan-2011),@11/02/06 13:20:21\r")}) {
        Send(piece);
        sent += piece.size();
        // The buffer must reach 4, then 48, then 88 bytes. Without this wait two pieces could
        // arrive in one read, and the message would no longer be split.
        EXPECT_TRUE(QTest::qWaitFor([&] { return display.Input().Buffer().size() == sent; }, kWait)) << sent;
        EXPECT_EQ(display.Verdicts(), 0);
    }
    Send("%");
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.Verdicts() == 1; }, kWait));
    EXPECT_EQ(display.State().empId, q("88888"));
    EXPECT_EQ(display.State().empName, q("Anna Keller"));
    EXPECT_EQ(display.State().time, q("13:20:21 06-Feb-2011"));
    EXPECT_TRUE(display.Input().Buffer().isEmpty());

    // A "!" empties the screen but is no verdict, so the count stays at 1.
    Send("!");
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.State().empId.isEmpty(); }, kWait));
    EXPECT_TRUE(display.State().result.isEmpty());
    EXPECT_EQ(display.Verdicts(), 1);
    ExpectNothingWritten();
}

// Noise that never ends in a marker is held to 4 KB; the verdict after it
// shows what the station sent, not fields shifted by the noise.
TEST_F(StationDisplayTest, NoiseBeforeAVerdictIsBoundedAndIgnored) {
    StationDisplay display(pair->A());
    display.Start();
    OpenStation();
    QByteArray noise;
    // Lines of 21 to 23 bytes: the loop stops at 10010 bytes after 440 of them. Each holds a comma
    // and an "@", which also separate the fields of a real message.
    for (int i = 0; noise.size() < 10000; ++i) noise += "noise " + QByteArray::number(i) + ", @ 11/02/06\r\n";
    Send(noise);
    // Size and ending together show which bytes are dropped: the oldest go, the newest stay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.Input().Buffer().endsWith(QLatin1String("@ 11/02/06\r\n")) &&
                                             display.Input().Buffer().size() == Intake::kMaxWithoutMarker; },
                                kWait));
    Send(kSample);
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.Verdicts() == 1; }, kWait));
    const ScreenState& s = display.State();
    EXPECT_EQ(s.empId, q("88888"));
    EXPECT_EQ(s.empName, q("Anna Keller"));
    EXPECT_EQ(s.groups[kWristStrap].picture, Picture::Green);
    EXPECT_EQ(s.groups[kLeftFoot].picture, Picture::Red);
    EXPECT_EQ(s.groups[kRightFoot].picture, Picture::White);
    EXPECT_EQ(s.time, q("13:20:21 06-Feb-2011"));
}

// The idle blanking counts animation ticks: exactly 101 after the verdict.
TEST_F(StationDisplayTest, BlanksOneHundredAndOneTicksAfterTheVerdict) {
    Timings fast;
    fast.animationMs = 5;
    StationDisplay display(pair->A(), fast);
    quint64 shownAt = 0, blankAt = 0;
    // Zero stands for "not seen yet", so each variable is set once: at the first tick with a card
    // on screen, then at the first without. Connecting before Start() keeps early changes from
    // being missed.
    QObject::connect(&display, &StationDisplay::Changed, [&] {
        if (!shownAt && !display.State().empId.isEmpty()) shownAt = display.AnimationTicks();
        if (shownAt && !blankAt && display.State().empId.isEmpty()) blankAt = display.AnimationTicks();
    });
    display.Start();
    OpenStation();
    Send(kSample);
    ASSERT_TRUE(QTest::qWaitFor([&] { return blankAt != 0; }, kWait));
    // Counting ticks instead of time keeps the result exact even when the 5 ms timer runs late.
    EXPECT_EQ(blankAt - shownAt, 101u);
}

// A replugged adapter: the line goes, is reported once, and is opened again.
TEST_F(StationDisplayTest, LineLostIsReopened) {
    Timings quick;
    quick.retryMs = 100;
    StationDisplay display(pair->A(), quick);
    QSignalSpy reports(&display, &StationDisplay::Report);
    display.Start();
    ASSERT_TRUE(display.LineOpen());
    EXPECT_EQ(reports.count(), 0);

    pair->Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !display.LineOpen(); }, kWait));
    // Three more attempts with the report count still at 1 show that failed retries stay silent.
    const int attempts = display.OpenAttempts();
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.OpenAttempts() >= attempts + 3; }, kWait));
    ASSERT_EQ(reports.count(), 1);
    EXPECT_TRUE(reports[0][0].toString().startsWith(q("serial port 1 failed: "))) << reports[0][0].toString().toStdString();

    // The same directory and default names put the new pair at the path the display was given and
    // keeps trying.
    pair = std::make_unique<PtyPair>(dir.path());
    ASSERT_TRUE(pair->Ready());
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.LineOpen(); }, kWait));
    ASSERT_EQ(reports.count(), 2);
    EXPECT_EQ(reports[1][0].toString(), q("serial port 1 (") + pair->A() + q(") open"));
    OpenStation();
    Send(kSample);
    EXPECT_TRUE(QTest::qWaitFor([&] { return display.State().empId == q("88888"); }, kWait));
}

// No device at start-up: one line, then quiet retries until it appears.
TEST_F(StationDisplayTest, MissingDeviceIsTriedUntilItAppears) {
    const QString device = dir.filePath(q("ttyLater"));
    Timings quick;
    quick.retryMs = 100;
    StationDisplay display(device, quick);
    QSignalSpy reports(&display, &StationDisplay::Report);
    display.Start();
    EXPECT_FALSE(display.LineOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.OpenAttempts() >= 4; }, kWait));
    ASSERT_EQ(reports.count(), 1);
    EXPECT_TRUE(reports[0][0].toString().startsWith(q("cannot open serial port 1 (") + device + q("): ")))
        << reports[0][0].toString().toStdString();
    EXPECT_TRUE(reports[0][0].toString().endsWith(q("; trying again every 0.1 s")));
    EXPECT_TRUE(display.State().empId.isEmpty());

    PtyPair later(dir.path(), q("ttyLater"), q("ttyStation"));
    ASSERT_TRUE(later.Ready());
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.LineOpen(); }, kWait));
    EXPECT_EQ(reports.count(), 2);
    // This test needs a line of its own, because OpenStation() would open the fixture's pair,
    // which this display does not use.
    SerialLine station(later.B(), DisplayLineSettings());
    ASSERT_TRUE(station.Open());
    // A card number message fills the card field too, without the spaces around 4711.
    station.Write("No: 4711 #");
    EXPECT_TRUE(QTest::qWaitFor([&] { return display.State().empId == q("4711"); }, kWait));
}

}  // namespace
