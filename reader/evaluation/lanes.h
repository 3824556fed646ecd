#pragma once

#include "reader/evaluation/evaluation.h"

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvane {

// What one lane evaluates with: a connection, look-up, recorder and
// evaluation of its own, around the lane's own console.
class LaneParts {
public:
    virtual ~LaneParts() = default;
    virtual Evaluation& Evaluator() = 0;
    virtual SharedDatabase& Database() = 0;
};

// Tests evaluated on several database connections at once, a thread each:
// with the database far away a test spends its time waiting for answers,
// and meanwhile the other lanes go on with other stations' tests. The
// caller keeps each station's tests in order (one at a time per station).
// What a test shows on the console comes back with its verdict and is put
// on the reader's console on the reader's own thread.
class EvaluationLanes : public QObject {
public:
    // Called on the lane's thread, once, before its first test.
    using MakeParts = std::function<std::unique_ptr<LaneParts>(ConsoleModel& laneConsole)>;
    using Done = std::function<void(const Verdict&)>;

    EvaluationLanes(int lanes, ConsoleModel& console, MakeParts makeParts);
    ~EvaluationLanes() override;
    EvaluationLanes(const EvaluationLanes&) = delete;
    EvaluationLanes& operator=(const EvaluationLanes&) = delete;

    // The verdict comes to done on this thread, after the console has
    // taken what the test showed.
    void Submit(const TestRecord& test, Done done);

    // How many lanes a data source gets: one for an SQLite file (it is
    // local, and one writer at a time), else KELVANE_DB_CONNECTIONS or
    // kDefaultLanes.
    static int LanesFor(const QString& dsn);
    static constexpr int kDefaultLanes = 16;

private:
    struct Job {
        TestRecord test;
        std::optional<PanelModel> panel;  // the slot's panel as it stood
        bool entryAuthorisedOnly = false;
        Done done;
    };
    struct Outcome {
        Verdict verdict;
        int slot = -1;
        std::optional<PanelModel> panel;  // as the test left it
        int changes = 0;                   // times the panel was told changed
        std::optional<QString> errorText;
        QStringList messages;
    };
    void run(int lane);
    void apply(Outcome& outcome);

    ConsoleModel& console_;
    MakeParts makeParts_;
    std::mutex mutex_;
    std::condition_variable readyChanged_;
    std::deque<std::pair<Job, std::shared_ptr<bool>>> queue_;
    bool stopping_ = false;
    int ready_ = 0;  // lanes that have made their parts
    // A test goes to the lane that became idle last: a station testing on
    // its own keeps meeting a session that has just answered and has its
    // statements prepared, not one that must be asked whether it lives.
    struct Waiting {
        std::condition_variable woken;
        bool called = false;
    };
    std::vector<std::unique_ptr<Waiting>> waiting_;  // by lane
    std::vector<int> idle_;                          // the last idle last
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<QThread*> threads_;
};

// The fields of a panel that a test writes (not its caption or background).
void TakeTestFields(const PanelModel& from, PanelModel& to);

}  // namespace kelvane
