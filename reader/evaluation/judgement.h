#pragma once

#include "reader/evaluation/employee.h"
#include "reader/evaluation/panelmodel.h"

#include <array>

namespace kelvane {

enum class Reading { Wrist, LeftFoot, RightFoot };

struct Limits {
    double WSLo = 0, WSHi = 0, SHLo = 0, SHHi = 0;
    bool operator==(const Limits&) const = default;
};

// First non-zero among own, department, DEFAULT row, constant.
Limits EffectiveLimits(const EmployeeRecord& record, const DefaultLimits& defaults);

// The test code: own, else department's, else the DEFAULT row's, else "SW".
QString TestCode(const EmployeeRecord& record, const DefaultLimits& defaults);

struct Judgement {
    QString code;     // "P", "L", "H", "B" or the station's letter
    QString display;  // the letter the reply carries
    double value = 0;  // the reading as a number, 0 for letters
    bool converted = true;  // false: neither a letter nor a number
};

// One reading against its limits; required is false when the test code
// does not ask for it.
Judgement JudgeReading(Reading which, const QString& reading, bool required, double lo, double hi);

// WS, LF and RF of one test: "W" in the test code asks for the wrist strap
// against WSLo/WSHi, "S" for both feet against SHLo/SHHi.
struct JudgedReadings {
    std::array<Judgement, 3> readings;
    std::array<bool, 3> required{};
};
JudgedReadings JudgeReadings(const QString& testCode, const Limits& limits, const std::array<QString, 3>& readings);

// A result label's background: red for "H", orange for "L", else green.
Rgb ResultColour(const QString& code);

}  // namespace kelvane
