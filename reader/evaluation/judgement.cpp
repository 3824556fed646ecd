/*
 * Turns a test's three readings into result codes. TestCode and EffectiveLimits pick the test and
 * its bounds, the employee's own values before the defaults; JudgeReadings derives from the code
 * which readings count and has JudgeReading give each a code and display letter. Nothing is kept
 * between calls.
 */
#include "reader/evaluation/judgement.h"

#include "common/text.h"

namespace kelvane {
namespace {

// Zero stands for "not set", so a limit of 0 cannot be configured.
double firstSet(std::initializer_list<double> values) {
    for (double v : values)
        if (v != 0) return v;
    return 0;
}

bool blank(const QString& text) { return text.trimmed().isEmpty(); }

// Display letters: wrist lower case, left foot as coded, right foot one letter on.
QString display(Reading which, const QString& code) {
    switch (which) {
    case Reading::Wrist: return code.toLower();
    case Reading::LeftFoot: return code;
    case Reading::RightFoot:
        if (code == QLatin1String("P")) return QStringLiteral("Q");
        if (code == QLatin1String("L")) return QStringLiteral("M");
        if (code == QLatin1String("H")) return QStringLiteral("I");
        if (code == QLatin1String("B")) return QStringLiteral("C");
        return code;
    }
    return code;
}

}  // namespace

// With WSLO1 at 0 and WSLo at 1.5 the lower wrist limit is 1.5; with all three sources at 0 it is
// 0.75.
Limits EffectiveLimits(const EmployeeRecord& r, const DefaultLimits& d) {
    return {firstSet({r.WSLO1, r.WSLo, d.WSLo, 0.75}), firstSet({r.WSHI1, r.WSHi, d.WSHi, 10}),
            firstSet({r.SHLO1, r.SHLo, d.SHLo, 0.75}), firstSet({r.SHHI1, r.SHHi, d.SHHi, 35})};
}

QString TestCode(const EmployeeRecord& r, const DefaultLimits& d) {
    if (!blank(r.ESDTest1)) return r.ESDTest1.toUpper();
    if (!blank(r.ESDTest2)) return r.ESDTest2.toUpper();
    if (!blank(d.ESDTest1)) return d.ESDTest1;
    return QStringLiteral("SW");
}

Judgement JudgeReading(Reading which, const QString& reading, bool required, double lo, double hi) {
    Judgement j;
    const bool letter = QStringLiteral("PHLB").contains(reading);
    if (!letter) {
        const std::optional<double> number = ParseNumber(reading);
        j.converted = number.has_value();
        j.value = number.value_or(0);
    }
    // A reading the test does not ask for gets "B" whatever its value, though value and converted
    // stay filled in.
    if (!required) {
        j.code = QStringLiteral("B");
        j.display = display(which, j.code);
        return j;
    }
    if (letter) {
        // A wrist strap the station could not test ("B") passes.
        j.code = (which == Reading::Wrist && reading == QLatin1String("B")) ? QStringLiteral("P") : reading;
        // Letters skip the display mapping: a right foot sent as "L" shows "L", while a number too
        // low shows "M".
        j.display = which == Reading::Wrist ? j.code : reading;
        return j;
    }
    // Both limits pass: with 0.75 and 35, a reading of 0.75 is "P", 0.74 "L" and 35.1 "H".
    if (!j.converted || j.value < lo) j.code = QStringLiteral("L");
    else if (j.value > hi) j.code = QStringLiteral("H");
    else j.code = QStringLiteral("P");
    j.display = display(which, j.code);
    return j;
}

// "SW" requires all three readings; "W" alone leaves both feet at "B".
JudgedReadings JudgeReadings(const QString& code, const Limits& l, const std::array<QString, 3>& readings) {
    const bool wrist = code.contains(QLatin1Char('W')), feet = code.contains(QLatin1Char('S'));
    JudgedReadings j;
    j.required = {wrist, feet, feet};
    j.readings = {JudgeReading(Reading::Wrist, readings[0], wrist, l.WSLo, l.WSHi),
                  JudgeReading(Reading::LeftFoot, readings[1], feet, l.SHLo, l.SHHi),
                  JudgeReading(Reading::RightFoot, readings[2], feet, l.SHLo, l.SHHi)};
    return j;
}

Rgb ResultColour(const QString& code) {
    // High is tested first, so codes holding both H and L give red.
    if (code.contains(QLatin1Char('H'))) return {255, 0, 0};
    if (code.contains(QLatin1Char('L'))) return {255, 180, 80};
    return {0, 255, 0};
}

}  // namespace kelvane
