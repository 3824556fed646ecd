/*
 * Runs the lanes with an evaluator that blocks until enough tests have arrived, so overlap is
 * proved by the tests meeting and not by timing. The fixture's factory gives each lane its own
 * evaluator and database object, and the evaluator writes to the console it was built with; the
 * tests then check what reached the shared console. Verdicts are expected on the application's
 * thread, so a test that submits has to pump the event loop until its callbacks have run or 20
 * seconds are gone. The Meeting is shared by the lanes and changed under its mutex.
 */
#include "reader/evaluation/lanes.h"

#include "support/qtprint.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

using namespace kelvane;

namespace {

// Tests that stay inside until all of them are: they can only finish if
// the lanes run them at the same time.
struct Meeting {
    // The evaluator holds this for each change to the counters and lastThread; expected is set
    // before the first Submit and only read afterwards.
    std::mutex mutex;
    std::condition_variable met;
    // Never goes down, which is why the wait looks at it and not at inside: once the first test
    // left, inside would fall below expected and the others would sit out the timeout.
    int arrived = 0;
    int inside = 0;
    // The highest value inside has reached, kept because inside is back at 0 when the test can
    // look at it.
    int most = 0;
    int expected = 0;
    QThread* lastThread = nullptr;  // where the last test ran
};

class MeetingEvaluation : public Evaluation {
public:
    MeetingEvaluation(ConsoleModel& console, Meeting& meeting) : console_(console), meeting_(meeting) {}
    Verdict EvaluateTest(TestRecord& t) override {
        PanelModel& panel = *console_.Panel(t.slot);
        panel.name = t.card;
        panel.results.fill(q("P"));
        panel.caption = q("changed by the test");  // not a field a test may set
        console_.errorText = q("error of ") + t.card;
        console_.showMessage(q("message of ") + t.card);
        console_.panelChanged(t.slot);
        std::unique_lock lock(meeting_.mutex);
        meeting_.lastThread = QThread::currentThread();
        ++meeting_.arrived;
        meeting_.most = std::max(meeting_.most, ++meeting_.inside);
        meeting_.met.notify_all();
        // Waiting releases the mutex, so the next test can come in. With expected 3 the first two
        // wait and the third finds the condition true at once and leaves. The time limit turns
        // missing overlap into a wrong count instead of a hang.
        meeting_.met.wait_for(lock, std::chrono::seconds(10), [&] { return meeting_.arrived >= meeting_.expected; });
        --meeting_.inside;
        return {t.card + q("$PPP"), {}};
    }

private:
    ConsoleModel& console_;
    Meeting& meeting_;
};

class MeetingParts : public LaneParts {
public:
    MeetingParts(const QString& dsn, ConsoleModel& console, Meeting& meeting)
        : db_(dsn, {}, {}), evaluation_(console, meeting) {}
    Evaluation& Evaluator() override { return evaluation_; }
    SharedDatabase& Database() override { return db_; }

private:
    SharedDatabase db_;
    MeetingEvaluation evaluation_;
};

class EvaluationLanesTest : public ::testing::Test {
protected:
    // The factory captures the fixture, so the lanes must be gone before dir and meeting are. The
    // lanes share one database file, but each opens it through its own SharedDatabase.
    std::unique_ptr<EvaluationLanes> Lanes(int count, ConsoleModel& console) {
        return std::make_unique<EvaluationLanes>(count, console, [this](ConsoleModel& laneConsole) {
            return std::make_unique<MeetingParts>(q("sqlite:") + dir.filePath(q("lanes.db")), laneConsole, meeting);
        });
    }
    QTemporaryDir dir;
    Meeting meeting;
};

TEST_F(EvaluationLanesTest, TestsOverlapAndTheConsoleTakesWhatTheyShowed) {
    meeting.expected = 3;
    ConsoleModel console(4);
    for (int p = 0; p < 4; ++p) console.panels[size_t(p)].caption = q("COMM %1").arg(p + 1);
    QStringList messages;
    std::vector<int> changed;
    console.showMessage = [&](const QString& m) { messages << m; };
    console.panelChanged = [&](int slot) { changed.push_back(slot); };

    const auto lanes = Lanes(3, console);
    QStringList verdicts;
    bool elsewhere = false;
    for (int slot = 0; slot < 3; ++slot) {
        TestRecord t;
        t.card = QString::number(100001 + slot);
        t.slot = slot;
        lanes->Submit(t, [&](const Verdict& v) {
            verdicts << v.reply.value_or(q("none"));
            elsewhere = elsewhere || QThread::currentThread() != QCoreApplication::instance()->thread();
        });
    }
    // A heartbeat paints its panel while the test is out.
    console.panels[1].background = Rgb{130, 255, 130};

    // Longer than the evaluator's own limit. With only two lanes at work, two tests would give up
    // after ten seconds, the third would follow, and the check on most would fail with 2 instead
    // of 3.
    QElapsedTimer clock;
    clock.start();
    while (verdicts.size() < 3 && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(verdicts.size(), 3);
    EXPECT_EQ(meeting.most, 3);
    EXPECT_FALSE(elsewhere);
    // The lanes may finish in any order.
    verdicts.sort();
    EXPECT_EQ(verdicts, (QStringList{q("100001$PPP"), q("100002$PPP"), q("100003$PPP")}));
    for (int slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE(slot);
        const PanelModel& panel = console.panels[size_t(slot)];
        EXPECT_EQ(panel.name, QString::number(100001 + slot));
        EXPECT_EQ(panel.results[2], q("P"));
        // The evaluator overwrote the caption on its own console, and that change must not come
        // across with the name and the results.
        EXPECT_EQ(panel.caption, q("COMM %1").arg(slot + 1));
    }
    // Painted after Submit, so copying the whole panel back from the lane would have lost it.
    EXPECT_EQ(console.panels[1].background, (Rgb{130, 255, 130}));
    EXPECT_EQ(console.panels[3].name, QString());
    EXPECT_EQ(messages.size(), 3);
    EXPECT_EQ(changed.size(), 3u);
    // The last test to finish decides the text, so only the part common to 100001, 100002 and
    // 100003 is compared.
    EXPECT_TRUE(console.errorText.startsWith(q("error of 10000")));
}

// One test at a time goes to the lane that finished last: its session has
// just answered and holds its statements prepared.
TEST_F(EvaluationLanesTest, TestsOneAtATimeKeepToOneLane) {
    meeting.expected = 1;
    ConsoleModel console(2);
    std::set<QThread*> threads;
    const auto lanes = Lanes(4, console);
    for (int i = 0; i < 8; ++i) {
        bool done = false;
        TestRecord t;
        t.card = QString::number(i);
        lanes->Submit(t, [&](const Verdict&) { done = true; });
        QElapsedTimer clock;
        clock.start();
        while (!done && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(done);
        // The lane's thread wrote lastThread under this mutex.
        const std::lock_guard lock(meeting.mutex);
        threads.insert(meeting.lastThread);
    }
    EXPECT_EQ(threads.size(), 1u);
}

TEST(EvaluationLanes, HowMany) {
    qunsetenv("KELVANE_DB_CONNECTIONS");
    EXPECT_EQ(EvaluationLanes::LanesFor(q("sqlite:esd.db")), 1);
    EXPECT_EQ(EvaluationLanes::LanesFor(q("dsn=esdmysql;")), EvaluationLanes::kDefaultLanes);
    qputenv("KELVANE_DB_CONNECTIONS", "4");
    EXPECT_EQ(EvaluationLanes::LanesFor(q("dsn=esdmysql;")), 4);
    // The variable is still 4 here: a SQLite source stays at one lane whatever it says.
    EXPECT_EQ(EvaluationLanes::LanesFor(q("sqlite:esd.db")), 1);
    qputenv("KELVANE_DB_CONNECTIONS", "1");
    EXPECT_EQ(EvaluationLanes::LanesFor(q("dsn=esdmysql;")), 1);
    // The environment belongs to the whole process, so later tests would otherwise inherit the
    // setting.
    qunsetenv("KELVANE_DB_CONNECTIONS");
}

}  // namespace
