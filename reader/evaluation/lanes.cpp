#include "reader/evaluation/lanes.h"

#include "platform/dialect.h"

#include <QCoreApplication>

#include <algorithm>

namespace kelvane {

void TakeTestFields(const PanelModel& from, PanelModel& to) {
    to.cardNo = from.cardNo;
    to.empId = from.empId;
    to.name = from.name;
    to.date = from.date;
    to.time = from.time;
    to.dpt = from.dpt;
    to.spv = from.spv;
    to.shift = from.shift;
    to.station = from.station;
    to.results = from.results;
    to.resultColours = from.resultColours;
}

int EvaluationLanes::LanesFor(const QString& dsn) {
    if (DialectIsSqlite(dsn)) return 1;
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("KELVANE_DB_CONNECTIONS", &ok);
    return ok ? qBound(1, wanted, 64) : kDefaultLanes;
}

EvaluationLanes::EvaluationLanes(int lanes, ConsoleModel& console, MakeParts makeParts)
    : console_(console), makeParts_(std::move(makeParts)) {
    for (int i = 0; i < lanes; ++i) waiting_.push_back(std::make_unique<Waiting>());
    for (int i = 0; i < lanes; ++i) {
        QThread* thread = QThread::create([this, i] { run(i); });
        thread->setObjectName(QStringLiteral("lane %1").arg(i + 1));
        threads_.push_back(thread);
        thread->start();
    }
    // Each lane has been to the database before the first station is heard.
    std::unique_lock lock(mutex_);
    readyChanged_.wait(lock, [&] { return ready_ == lanes; });
}

EvaluationLanes::~EvaluationLanes() {
    *alive_ = false;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& w : waiting_) w->woken.notify_all();
    }
    // A lane may be handing a row to the journal on this thread: events
    // run while the lanes finish.
    for (QThread* thread : threads_) {
        while (!thread->wait(10)) QCoreApplication::processEvents();
        delete thread;
    }
}

void EvaluationLanes::Submit(const TestRecord& test, Done done) {
    Job job{test, std::nullopt, console_.entryAuthorisedOnly, std::move(done)};
    if (const PanelModel* panel = console_.Panel(test.slot)) job.panel = *panel;
    const std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(job), alive_);
    if (idle_.empty()) return;  // a lane takes it when it is done
    Waiting& w = *waiting_[size_t(idle_.back())];
    idle_.pop_back();
    w.called = true;
    w.woken.notify_one();
}

void EvaluationLanes::run(int lane) {
    ConsoleModel console(int(console_.panels.size()));
    Outcome* current = nullptr;
    console.showMessage = [&](const QString& text) {
        if (current) current->messages << text;
    };
    console.panelChanged = [&](int) {
        if (current) ++current->changes;
    };
    const std::unique_ptr<LaneParts> parts = makeParts_(console);
    // Opened now, so that the first tests do not wait for it.
    static_cast<void>(parts->Database().ConnectDatabase());
    Waiting& w = *waiting_[size_t(lane)];
    bool listed = false;  // in idle_ since its last test, or since it became ready
    {
        // Ready means idle: the first tests find every lane where the order
        // of idle lanes says.
        const std::lock_guard lock(mutex_);
        ++ready_;
        w.called = false;
        idle_.push_back(lane);
        listed = true;
    }
    readyChanged_.notify_all();
    auto unlist = [&] {
        idle_.erase(std::remove(idle_.begin(), idle_.end(), lane), idle_.end());
        listed = false;
    };
    for (;;) {
        std::unique_lock lock(mutex_);
        while (!stopping_ && queue_.empty()) {
            if (!listed) {
                w.called = false;
                idle_.push_back(lane);
            }
            w.woken.wait(lock, [&] { return stopping_ || w.called; });
            unlist();
        }
        if (listed) unlist();
        if (stopping_) return;
        auto [job, alive] = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();

        auto outcome = std::make_shared<Outcome>();
        current = outcome.get();
        outcome->slot = job.test.slot;
        console.entryAuthorisedOnly = job.entryAuthorisedOnly;
        PanelModel* panel = console.Panel(job.test.slot);
        if (panel && job.panel) *panel = *job.panel;
        console.errorText = QString();
        outcome->verdict = parts->Evaluator().EvaluateTest(job.test);
        parts->Database().AfterTest();
        if (!console.errorText.isNull()) outcome->errorText = console.errorText;
        if (panel) outcome->panel = *panel;
        current = nullptr;
        {
            // Idle again before the verdict goes out: the next test, sent on
            // hearing it, finds this lane, whose session has just answered.
            const std::lock_guard relock(mutex_);
            w.called = false;
            idle_.push_back(lane);
            listed = true;
        }
        QMetaObject::invokeMethod(
            this,
            [this, outcome, alive = std::move(alive), done = std::move(job.done)] {
                if (!*alive) return;
                apply(*outcome);
                done(outcome->verdict);
            },
            Qt::QueuedConnection);
    }
}

void EvaluationLanes::apply(Outcome& outcome) {
    for (const QString& text : outcome.messages)
        if (console_.showMessage) console_.showMessage(text);
    if (outcome.errorText) console_.errorText = *outcome.errorText;
    PanelModel* panel = console_.Panel(outcome.slot);
    if (panel && outcome.panel) TakeTestFields(*outcome.panel, *panel);
    for (int i = 0; i < outcome.changes; ++i)
        if (console_.panelChanged) console_.panelChanged(outcome.slot);
}

}  // namespace kelvane
