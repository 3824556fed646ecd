#pragma once

#include "reader/evaluation/evaluation.h"

#include <optional>
#include <vector>

namespace kelvane {

// Where the half-day that holds the moment begins: today 00:00 up to
// 12:59:59, today 12:00 from 13:00 on.
DateTime RetestWindowStart(const DateTime& now);

// The evaluation of kelvane-8001: the card in three forms, the employee's
// limits, no site rules, and a re-test rule by which an employee who passed
// the wrist strap earlier in the same half-day is tested on the feet only.
class Evaluation8001 : public Evaluation {
public:
    explicit Evaluation8001(EvaluationParts parts);

    Verdict EvaluateTest(TestRecord& test) override;

    // The employee's latest wrist-strap pass within the day before now and
    // not after now. A station clock running ahead must not exempt anyone.
    struct LastPass {
        std::optional<DateTime> time;  // none: no such pass
        DbError failure;
    };
    LastPass FindLastPass(const QString& empId, const DateTime& now);
    static QString RetestStatement();  // "?" where a value is bound

private:
    void report(const TestRecord& t, const DbError& e);
    // A first question that could not reach the database comes back.
    DbError resolveCard(TestRecord& t, bool firstQuestion);
    QString testCode(const TestRecord& t, const EmployeeRecord& record);

    EvaluationParts p_;
};

std::unique_ptr<Evaluation> MakeEvaluation8001(EvaluationParts parts);

}  // namespace kelvane
