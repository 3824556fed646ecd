#pragma once

#include "common/dailylog.h"
#include "reader/evaluation/attendance.h"
#include "reader/evaluation/cardresolution.h"
#include "reader/evaluation/employee.h"
#include "reader/evaluation/judgement.h"
#include "reader/evaluation/panelmodel.h"
#include "reader/evaluation/recording.h"
#include "reader/evaluation/reply.h"
#include "reader/evaluation/siterules.h"
#include "reader/evaluation/training.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvane {

// The site's settings that the evaluation reads.
struct EvaluationSettings {
    QString companyName;            // -coname
    bool workingHourCheck = false;  // -comanhour
    QString outputStr;              // -outputstr
};

// What differs between the builds' evaluations of the full protocol.
struct EvaluationOptions {
    bool deniedOnPanel = false;  // a refused entry shows "Denied" on the panel
    TrainingTexts training;      // what the training answers turn into
};

// The station's reading fields as they come and as they go back.
struct TestRecord {
    QString card;
    QString ws, lf, rf;  // readings in; result codes out
    QString station;     // may end in "/" and a direction code; trimmed and cut on return
    int slot = 0;        // panel number - 1
    QString testTime;    // "dd-mmm-yyyy HH:MM:SS" or empty
    QString rawRecord;   // for the error log, when raw-record logging is on
    QString quotedRecord;  // the record under evaluation, quoted in error texts
};

struct [[nodiscard]] Verdict {
    std::optional<QString> reply;  // none: the station is told to test again
    DbError failure;               // why there is none
};

// The test code each panel slot last judged, shared by the evaluations of
// one reader (a garbled record is answered with its slot's last code).
class SlotCodes {
public:
    explicit SlotCodes(int count) : codes_(size_t(count)) {}
    QString At(int slot) const {
        const std::lock_guard lock(mutex_);
        return codes_.at(size_t(slot));
    }
    void Set(int slot, const QString& code) {
        const std::lock_guard lock(mutex_);
        codes_.at(size_t(slot)) = code;
    }

private:
    mutable std::mutex mutex_;
    std::vector<QString> codes_;
};

// Everything an evaluation works with; the reader owns it all.
struct EvaluationParts {
    SharedDatabase& db;
    EmployeeLookup& lookup;
    ResultRecorder& recorder;
    AdminChecks& admin;
    AttendancePoster& attendance;
    TrainingSource* training;  // may be null: no training database
    ConsoleModel& console;
    DailyLogs& logs;
    std::function<quint32()> ticks;  // empty: the system's tick counter
    // The turnstile list and the slots' codes as kept for the reader;
    // none: its own.
    std::shared_ptr<ExitStations> exitStations = {};
    std::shared_ptr<SlotCodes> slotCodes = {};
};

// The panel's labels for a test, but not its results: the card as the
// build shows it, the employee, the test's date and time (today and now
// when the station stored none), the station.
void ShowTest(PanelModel& panel, const TestRecord& test, const QString& card, const EmployeeRecord& record);

// Puts the judged readings' codes in the record, field by field. A reading
// that is no number is reported once for converting it and once more when
// the test compares it (it is judged low).
void TakeJudgedReadings(TestRecord& test, const JudgedReadings& judged,
                        const std::function<void(const DbError&)>& report);

// Judges one test, records it and composes the station's reply.
class Evaluation {
public:
    virtual ~Evaluation() = default;
    virtual Verdict EvaluateTest(TestRecord& test) = 0;
};

// The evaluation of the full protocol, with the site rules.
class Evaluator : public Evaluation {
public:
    Evaluator(EvaluationParts parts, EvaluationSettings settings, EvaluationOptions options);

    Verdict EvaluateTest(TestRecord& test) override;

    QString SlotTestCode(int slot) const { return testCodes_->At(slot); }

private:
    // Steps, each with its outcome as a value.
    struct Station {
        int direction = 0;  // the number after "/", 2 marks an exit point
    };
    struct Judged {
        QString code;
        Limits limits;
        std::array<QString, 3> codes;    // WS, LF, RF
        std::array<QString, 3> letters;  // as the reply shows them
        std::array<double, 3> values{};
    };
    // The turnstile list asked once per test; a failed question counts as
    // an exit, and is reported where each use of the answer would report it.
    struct ExitAnswer {
        bool exit = false;
        DbError failure;
    };
    struct SiteChecks {
        int sixty = 1, seven = 1;
        QString attendance;  // "IN", "OUT" or empty
    };
    // What the steps found out about one test, for the steps after them.
    struct Findings {
        quint32 startTick = 0;
        QString receivedCard;  // as the station sent it, before resolution
        QString stamp;         // the reply's date and time
        Station station;
        Judged judged;
        ExitAnswer exit;
        SiteChecks checks;
        bool entry = false;  // else an exit: its row, and its failures unanswered
    };

    void report(const TestRecord& t, const DbError& e);
    Verdict unanswered(const TestRecord& t, const DbError& e);
    Station splitStation(TestRecord& t);
    Judged judge(TestRecord& t, const EmployeeRecord& record);
    SiteChecks siteChecks(const TestRecord& t, const EmployeeRecord& record, const Station& station,
                          const Judged& judged);
    // The later steps give back a verdict only when the test ends there.
    std::optional<Verdict> writeRow(const TestRecord& t, const EmployeeRecord& record, const Findings& f);
    std::optional<Verdict> showResults(const TestRecord& t, const EmployeeRecord& record, const Findings& f);
    Verdict answerStation(const TestRecord& t, EmployeeRecord& record, const Findings& f);
    void fillPanel(const TestRecord& t, const QString& receivedCard, const EmployeeRecord& record);
    void changed(int slot);

    EvaluationParts p_;
    EvaluationSettings settings_;
    EvaluationOptions options_;
    std::shared_ptr<SlotCodes> testCodes_;
    std::shared_ptr<ExitStations> exitStations_;
};

std::unique_ptr<Evaluation> MakeReferenceEvaluation(EvaluationParts parts, EvaluationSettings settings,
                                                    EvaluationOptions options);

}  // namespace kelvane
