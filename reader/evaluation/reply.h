#pragma once

#include <QString>

#include <array>

namespace kelvane {

// What the training database's answers turn into in a passing reply.
struct TrainingTexts {
    QString ok;           // for "#OK#"
    QString notRequired;  // for "Training: NOT REQUIRED"
};

// Everything the station's reply is made of, gathered by the evaluation.
struct ReplyFacts {
    QString name;   // the employee's name, padded to at least 16 characters
    QString empId;
    bool leadWithEmpId = false;      // -outputstr EMPID
    std::array<QString, 3> letters;  // WS, LF, RF display letters
    QString code;                    // the test code in force
    QString stamp;                   // the PC's time, "yy/mm/dd hh:mm:ss"
    bool workingHourCheck = false;
    int sixty = 1, seven = 1;        // 1 allowed, -1 over the limit, 0 no answer
    bool entryAuthorisedOnly = false;  // chkAccess
    bool exit = false;               // an exit station or direction code 2
    bool trainingSite = false;       // VOLANPG
    int direction = 0;

    // The answers asked for when the reply needs them.
    struct Access {
        bool failed = false;
        int value = 0;
    } access;
    struct Training {
        bool failed = false;
        QString status;
    } training;
    TrainingTexts trainingTexts;
};

enum class ReplyKind { Normal, SixtyHours, SevenDays, AccessDenied, Exit, TrainingPassed, TrainingFailed };

struct Reply {
    ReplyKind kind = ReplyKind::Normal;
    QString text;
};

// Whether the reply still depends on the access check, or on the training
// lookup, once the answers before them are known: an earlier refusal ends
// the reply and the question is not asked.
bool ReplyNeedsAccess(const ReplyFacts& facts);
bool ReplyNeedsTraining(const ReplyFacts& facts);
// A working-time or access refusal: nothing after it changes the reply.
bool ReplyEndsEarly(const ReplyFacts& facts);

// The verdict text, without line ends.
Reply ComposeReply(const ReplyFacts& facts);

}  // namespace kelvane
