#include "reader/evaluation/evaluation.h"

#include "common/process.h"
#include "common/text.h"

namespace kelvane {
namespace {

const Rgb kRed{255, 0, 0};
const Rgb kOrange{255, 180, 80};
const Rgb kGreen{0, 255, 0};
const Rgb kExitBlue{185, 185, 255};

Rgb resultColour(const QString& code) {
    if (code.contains(QLatin1Char('H'))) return kRed;
    if (code.contains(QLatin1Char('L'))) return kOrange;
    return kGreen;
}

bool isFailCode(const QString& code) { return code == QLatin1String("H") || code == QLatin1String("L"); }

}  // namespace

Evaluator::Evaluator(Parts parts, EvaluationSettings settings, TickSource ticks)
    : p_(parts), settings_(std::move(settings)), ticks_(std::move(ticks)) {
    if (!ticks_) ticks_ = [] { return TickCount(); };
}

Verdict Evaluator::EvaluateTest(TestRecord& t) {
    const quint32 startTick = ticks_();
    auto report = [&](const DbError& e) {
        const QString text = e.Text() + QStringLiteral(" << ") + t.quotedRecord;
        p_.console.errorText = text;
        p_.logs.Append(LogName::ErrCode, text + QStringLiteral("\r\n\t\t") + t.rawRecord);
    };
    // A failure that leaves the station without a verdict is logged too.
    auto unanswered = [&](const DbError& e) {
        report(e);
        return Verdict{std::nullopt, e};
    };
    if (t.slot < 0 || t.slot >= EmployeeLookup::kSlots)
        return unanswered({9, QStringLiteral("Subscript out of range: panel slot %1").arg(t.slot)});
    if (DbError e = p_.db.ConnectDatabase()) return unanswered(e);

    // 2. From here failures are logged and the evaluation goes on.
    if (DbError e = p_.lookup.LoadDefaultLimits()) report(e);
    const QString receivedCard = t.card;

    // 3. Card forms, and the temporary badge.
    CardResolutionContext resolution{settings_.companyName,
                                     [this](const QString& badge) { return p_.admin.FindTempBadgeHolder(badge); },
                                     report};
    ResolveCard(p_.lookup, t.card, t.slot, resolution);
    EmployeeRecord& record = p_.lookup.Record(t.slot);

    // 4. Direction code after "/".
    int direction = 0;
    if (const qsizetype slash = t.station.indexOf(QLatin1Char('/')); slash >= 0) {
        bool ok = false;
        const int code = t.station.mid(slash + 1).trimmed().toInt(&ok);
        if (ok) direction = code;
        else report(DbError::TypeMismatch(QStringLiteral("direction code \"%1\"").arg(t.station.mid(slash + 1))));
        t.station = t.station.left(slash);
    }
    t.station = TrimSpaces(t.station);

    const QString now = FormatDateTime(Now(), u"yy/mm/dd hh:mm:ss");
    PanelModel& panel = p_.console.panels[size_t(t.slot)];
    const auto testTime = t.testTime.isEmpty() ? std::optional<DateTime>(Now()) : ParseDateTime(t.testTime);
    auto fillPanel = [&] {
        panel.cardNo = receivedCard;
        panel.empId = record.emp_id;
        panel.name = record.emp_name;
        panel.date = testTime ? FormatDateTime(*testTime, u"dd-MMM-YYYY") : QString();
        panel.time = testTime ? FormatDateTime(*testTime, u"HH:MM:SS") : QString();
        panel.dpt = record.department;
        panel.spv = record.sup_id;
        panel.shift = record.shift;
        panel.station = t.station;
    };
    auto changed = [&] {
        if (p_.console.panelChanged) p_.console.panelChanged(t.slot);
    };

    // 5. A name this long means the record arrived garbled.
    if (t.station.size() > 8) {
        fillPanel();
        panel.results.fill(QStringLiteral("xxx"));
        changed();
        p_.logs.Append(LogName::ErrCode, QStringLiteral("CommErr\r\n\t\t") + t.rawRecord);
        return {QStringLiteral("Communication Error$xxx") + testCodes_[size_t(t.slot)] + QLatin1Char('@') + now, {}};
    }

    // 6, 7. Test code and limits in force.
    const QString code = TestCode(record, p_.lookup.Defaults());
    const Limits limits = EffectiveLimits(record, p_.lookup.Defaults());
    testCodes_[size_t(t.slot)] = code;

    // 8. Readings.
    struct Input { Reading which; QString* reading; bool required; double lo, hi; };
    const bool wrist = code.contains(QLatin1Char('W')), feet = code.contains(QLatin1Char('S'));
    const std::array<Input, 3> inputs{{{Reading::Wrist, &t.ws, wrist, limits.WSLo, limits.WSHi},
                                       {Reading::LeftFoot, &t.lf, feet, limits.SHLo, limits.SHHi},
                                       {Reading::RightFoot, &t.rf, feet, limits.SHLo, limits.SHHi}}};
    std::array<QString, 3> letters;
    TestFacts facts;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Input& in = inputs[i];
        const Judgement j = JudgeReading(in.which, *in.reading, in.required, in.lo, in.hi);
        if (!j.converted) {
            const DbError bad = DbError::TypeMismatch(QStringLiteral("reading \"%1\"").arg(*in.reading));
            report(bad);                // converting it
            if (in.required) report(bad);  // and comparing it: judged low
        }
        *in.reading = j.code;
        letters[i] = j.display;
        facts.codes[i] = j.code;
        facts.values[i] = j.value;
    }

    // Each question about the station is asked afresh; a failed one counts as an exit.
    bool handling = true;
    DbError abort;
    auto isExit = [&]() -> bool {
        const auto exit = IsExitStation(p_.db, t.station);
        if (exit.Ok()) return exit.value;
        if (handling) report(exit.error);
        else abort = exit.error;
        return true;
    };

    // 9.
    if (isExit()) letters = {QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("C")};

    // 10. Working time.
    int sixty = 1, seven = 1;
    if (settings_.workingHourCheck) {
        const auto s = p_.admin.CheckSixtyHours(record.emp_id);
        if (s.Ok()) sixty = s.value;
        else { sixty = 0; report(s.error); }
        const auto d = p_.admin.CheckSevenDays(record.emp_id);
        if (d.Ok()) seven = d.value;
        else { seven = 0; report(d.error); }
    }
    const bool talvenore = settings_.companyName == kTalvenore;
    const bool timeAllowed = sixty > 0 && seven > 0;

    // 11. Attendance.
    QString attendance;
    if (talvenore) {
        const bool readings = std::any_of(facts.values.begin(), facts.values.end(), [](double v) { return v != 0; });
        attendance = readings && direction != 2 ? QStringLiteral("IN") : QStringLiteral("OUT");
        const bool failed = std::any_of(facts.codes.begin(), facts.codes.end(), isFailCode);
        if (timeAllowed && (attendance == QLatin1String("OUT") || !failed))
            if (DbError e = p_.attendance.PostAttendance(record.emp_id, attendance, t.station, t.card, t.testTime))
                report(e);
    }

    // 12. Entry or exit, and its row.
    facts.card = t.card;
    facts.station = t.station;
    facts.testTime = t.testTime;
    facts.startTick = startTick;
    facts.limits = limits;
    const bool writeRow = !(talvenore && !timeAllowed);
    const bool entry = !isExit() && direction != 2 && !(talvenore && attendance == QLatin1String("OUT"));
    if (entry) {
        if (writeRow)
            p_.recorder.AppendResult(record, facts, [&](const ColumnError& c) {
                report({c.error.number, c.column + QStringLiteral(": ") + c.error.description});
            });
    } else {
        // From here on a failure leaves the station without a verdict.
        handling = false;
        if (writeRow)
            if (DbError e = p_.recorder.AppendExit(record, facts)) return unanswered(e);
    }

    // 13. The panel.
    fillPanel();
    const bool exitPanel = isExit();
    if (abort) return unanswered(abort);
    for (size_t i = 0; i < 3; ++i) {
        panel.results[i] = exitPanel ? QStringLiteral("EXIT") : facts.codes[i];
        panel.resultColours[i] = exitPanel ? kExitBlue : resultColour(facts.codes[i]);
    }
    changed();

    // 14. The reply.
    record.emp_name = record.emp_name.leftJustified(16, QLatin1Char(' '));
    const QString n15 = record.emp_name.left(15);
    const QString x15 = settings_.outputStr == QLatin1String("EMPID") ? record.emp_id.left(15) : n15;
    const QString at = QLatin1Char('@') + now;
    const QString readingLetters = letters[0] + letters[1] + letters[2];
    QString reply = x15 + QLatin1Char('$') + readingLetters + code + at;

    // 15. Overrides.
    if (settings_.workingHourCheck && sixty < 0) return {QStringLiteral("60Hours-") + n15 + QStringLiteral("$xxx") + code + at, {}};
    if (settings_.workingHourCheck && seven < 0) return {QStringLiteral("7Days-") + n15 + QStringLiteral("$xxx") + code + at, {}};
    if (p_.console.entryAuthorisedOnly) {
        const auto access = CheckAccess(p_.db, settings_.companyName, record.emp_id, t.station);
        if (!access.Ok()) {
            if (!handling) return unanswered(access.error);
            report(access.error);
        }
        if (!access.Ok() || access.value != 1 || record.emp_name.trimmed() == kNotInDatabase ||
            record.emp_name.isEmpty()) {
            panel.results.fill(QStringLiteral("Denied"));
            panel.resultColours.fill(kRed);
            changed();
            return {QStringLiteral("Access Denied-") + n15 + QStringLiteral("$xxx") + code + at, {}};
        }
    }
    const bool exitReply = isExit() || direction == 2;
    if (abort) return unanswered(abort);
    if (exitReply) reply = QStringLiteral("Exit - ") + x15 + QStringLiteral("$bBC-") + at;
    if (settings_.companyName == kVolanpg && direction != 2) {
        DbOutcome<QString> status{{}, {-1, QStringLiteral("no training database is configured")}};
        if (p_.training) status = GetTrainingStatus(*p_.training, record.emp_id);
        if (!status.Ok()) {
            if (!handling) return unanswered(status.error);
            report(status.error);
        }
        if (status.Ok() && (status.value == QLatin1String("#OK#") ||
                            status.value == QLatin1String("Training: NOT REQUIRED")))
            reply = n15 + QLatin1Char('$') + readingLetters + code + QStringLiteral("^Training: CERTIFIED") + at;
        else
            reply = n15 + QStringLiteral("$xxxx^") + status.value + at;
    }
    return {reply, {}};
}

}  // namespace kelvane
