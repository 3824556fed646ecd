#pragma once

#include "common/dailylog.h"
#include "reader/evaluation/attendance.h"
#include "reader/evaluation/cardresolution.h"
#include "reader/evaluation/employee.h"
#include "reader/evaluation/judgement.h"
#include "reader/evaluation/panelmodel.h"
#include "reader/evaluation/recording.h"
#include "reader/evaluation/siterules.h"
#include "reader/evaluation/training.h"

#include <optional>

namespace kelvane {

inline const QString kVolanpg = QStringLiteral("VOLANPG");

struct EvaluationSettings {
    QString companyName;         // -coname
    bool workingHourCheck = false;  // -comanhour
    QString outputStr;           // -outputstr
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

struct Verdict {
    std::optional<QString> reply;  // none: the station is told to test again
    DbError failure;               // why there is none
};

// Judges one test, records it and composes the station's reply.
class Evaluator {
public:
    struct Parts {
        SharedDatabase& db;
        EmployeeLookup& lookup;
        ResultRecorder& recorder;
        AdminChecks& admin;
        AttendancePoster& attendance;
        TrainingSource* training;  // may be null: no training database
        ConsoleModel& console;
        DailyLogs& logs;
    };
    using TickSource = std::function<quint32()>;

    Evaluator(Parts parts, EvaluationSettings settings, TickSource ticks = {});

    Verdict EvaluateTest(TestRecord& test);

    const QString& SlotTestCode(int slot) const { return testCodes_.at(size_t(slot)); }

private:
    Parts p_;
    EvaluationSettings settings_;
    TickSource ticks_;
    std::array<QString, EmployeeLookup::kSlots> testCodes_;
};

}  // namespace kelvane
