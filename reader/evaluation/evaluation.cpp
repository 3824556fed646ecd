/*
 * Takes one test record from a station through to the reply the station gets. EvaluateTest
 * connects, loads the default limits, resolves the card to an employee, judges the readings and
 * runs the site's checks; it then writes the row, updates the panel and composes the answer, in
 * that order. What the steps find is gathered in a Findings object, while the test record is
 * rewritten on the way: its card, station and readings change as they are resolved. Early failures
 * end the test without a verdict, and many later ones are only logged.
 */
#include "reader/evaluation/evaluation.h"

#include "common/process.h"
#include "common/text.h"

namespace kelvane {
namespace {

const Rgb kRed{255, 0, 0};
const Rgb kExitBlue{185, 185, 255};

bool isFailCode(const QString& code) { return code == QLatin1String("H") || code == QLatin1String("L"); }

}  // namespace

Evaluator::Evaluator(EvaluationParts parts, EvaluationSettings settings, EvaluationOptions options)
    : p_(std::move(parts)),
      settings_(std::move(settings)),
      options_(std::move(options)),
      testCodes_(p_.slotCodes ? p_.slotCodes : std::make_shared<SlotCodes>(p_.lookup.Slots())) {
    if (!p_.ticks) p_.ticks = [] { return TickCount(); };
    exitStations_ = p_.exitStations ? p_.exitStations : std::make_shared<ExitStations>();
}

std::unique_ptr<Evaluation> MakeReferenceEvaluation(EvaluationParts parts, EvaluationSettings settings,
                                                    EvaluationOptions options) {
    return std::make_unique<Evaluator>(std::move(parts), std::move(settings), std::move(options));
}

void Evaluator::report(const TestRecord& t, const DbError& e) {
    const QString text = e.Text() + QStringLiteral(" << ") + t.quotedRecord;
    // The console shows only the latest failure, while the log keeps each one together with the
    // raw record.
    p_.console.errorText = text;
    p_.logs.Append(LogName::ErrCode, text + QStringLiteral("\r\n\t\t") + t.rawRecord);
}

// A failure that leaves the station without a verdict is logged too.
Verdict Evaluator::unanswered(const TestRecord& t, const DbError& e) {
    report(t, e);
    return {std::nullopt, e};
}

void Evaluator::changed(int slot) {
    if (p_.console.panelChanged) p_.console.panelChanged(slot);
}

Evaluator::Station Evaluator::splitStation(TestRecord& t) {
    Station s;
    // "A12/2" becomes station "A12" with direction 2. A code that is not a number is reported, the
    // direction keeps its default, and the station is cut at the slash all the same.
    if (const qsizetype slash = t.station.indexOf(QLatin1Char('/')); slash >= 0) {
        bool ok = false;
        const int code = t.station.mid(slash + 1).trimmed().toInt(&ok);
        if (ok) s.direction = code;
        else report(t, DbError::TypeMismatch(QStringLiteral("direction code \"%1\"").arg(t.station.mid(slash + 1))));
        t.station = t.station.left(slash);
    }
    t.station = TrimSpaces(t.station);
    return s;
}

Evaluator::Judged Evaluator::judge(TestRecord& t, const EmployeeRecord& record) {
    Judged j;
    j.code = TestCode(record, p_.lookup.Defaults());
    j.limits = EffectiveLimits(record, p_.lookup.Defaults());
    const JudgedReadings judged = JudgeReadings(j.code, j.limits, {t.ws, t.lf, t.rf});
    // This replaces the readings in the test with their result codes, so judging the same record
    // again would judge codes. The numeric values are taken from judged for that reason.
    TakeJudgedReadings(t, judged, [&](const DbError& e) { report(t, e); });
    for (size_t i = 0; i < judged.readings.size(); ++i) {
        j.codes[i] = judged.readings[i].code;
        j.letters[i] = judged.readings[i].display;
        j.values[i] = judged.readings[i].value;
    }
    return j;
}

Evaluator::SiteChecks Evaluator::siteChecks(const TestRecord& t, const EmployeeRecord& record,
                                            const Station& station, const Judged& judged) {
    SiteChecks s;
    if (settings_.workingHourCheck) {
        const auto sixty = p_.admin.CheckSixtyHours(record.emp_id);
        // A check that failed counts as 0, the same as one that holds the worker back, since the
        // tests below ask for more than 0.
        s.sixty = sixty.Ok() ? sixty.value : 0;
        if (!sixty.Ok()) report(t, sixty.error);
        const auto seven = p_.admin.CheckSevenDays(record.emp_id);
        s.seven = seven.Ok() ? seven.value : 0;
        if (!seven.Ok()) report(t, seven.error);
    }
    if (settings_.companyName == kTalvenore) {
        const bool readings =
            std::any_of(judged.values.begin(), judged.values.end(), [](double v) { return v != 0; });
        // "IN" needs a reading other than zero and a direction other than 2; a record with all
        // three values at zero is "OUT".
        s.attendance = readings && station.direction != 2 ? QStringLiteral("IN") : QStringLiteral("OUT");
        const bool failed = std::any_of(judged.codes.begin(), judged.codes.end(), isFailCode);
        // Both checks must be above 0. An "OUT" is then posted whatever the codes are, but an "IN"
        // only if no code is "H" or "L".
        if (s.sixty > 0 && s.seven > 0 && (s.attendance == QLatin1String("OUT") || !failed))
            if (DbError e = p_.attendance.PostAttendance(record.emp_id, s.attendance, t.station, t.card, t.testTime))
                report(t, e);
    }
    return s;
}

void TakeJudgedReadings(TestRecord& t, const JudgedReadings& judged,
                        const std::function<void(const DbError&)>& report) {
    // The order must match the one in which judge passes the readings: ws, lf, rf.
    const std::array<QString*, 3> fields{&t.ws, &t.lf, &t.rf};
    for (size_t i = 0; i < fields.size(); ++i) {
        const Judgement& r = judged.readings[i];
        if (!r.converted) {
            // The message is built while the field still holds the raw reading, which the code
            // overwrites at the end of the loop.
            const DbError bad = DbError::TypeMismatch(QStringLiteral("reading \"%1\"").arg(*fields[i]));
            report(bad);                          // converting it
            if (judged.required[i]) report(bad);  // and comparing it: judged low
        }
        *fields[i] = r.code;
    }
}

void ShowTest(PanelModel& panel, const TestRecord& t, const QString& card, const EmployeeRecord& record) {
    // A test without a time is shown with the current one. A time that cannot be parsed leaves the
    // panel's date and time empty.
    const auto testTime = t.testTime.isEmpty() ? std::optional<DateTime>(Now()) : ParseDateTime(t.testTime);
    panel.cardNo = card;
    panel.empId = record.emp_id;
    panel.name = record.emp_name;
    panel.date = testTime ? FormatDateTime(*testTime, u"dd-MMM-YYYY") : QString();
    panel.time = testTime ? FormatDateTime(*testTime, u"HH:MM:SS") : QString();
    panel.dpt = record.department;
    panel.spv = record.sup_id;
    panel.shift = record.shift;
    panel.station = t.station;
}

void Evaluator::fillPanel(const TestRecord& t, const QString& receivedCard, const EmployeeRecord& record) {
    // The panel shows the card as the station sent it, not the form in which it was found.
    if (PanelModel* panel = p_.console.Panel(t.slot)) ShowTest(*panel, t, receivedCard, record);
}

Verdict Evaluator::EvaluateTest(TestRecord& t) {
    Findings f;
    f.startTick = p_.ticks();
    // Later steps use the panel and the slot's record without checking again, so both must be
    // known to exist here.
    if (!p_.lookup.ValidSlot(t.slot) || !p_.console.Panel(t.slot))
        return unanswered(t, {9, QStringLiteral("Subscript out of range: panel slot %1").arg(t.slot)});
    if (DbError e = p_.db.ConnectDatabase()) return unanswered(t, e);
    // Drops the time noted by an earlier test, so that only a lookup made during this one can
    // supply the server's time.
    p_.db.ForgetServerTime();

    // From here failures are logged and the evaluation goes on; but a
    // database that does not answer its first question is one that cannot
    // be reached, as if the connection had failed. That question is the
    // DEFAULT row, or the card's when the row is still kept.
    bool asked = false;
    if (DbError e = p_.lookup.LoadDefaultLimits(&asked)) {
        if (e.Unreachable()) return unanswered(t, e);
        report(t, e);
    }
    // Saved now because ResolveCard may rewrite t.card.
    f.receivedCard = t.card;

    // The last value is the first-question flag: when the kept DEFAULT row was used, asked is
    // false and the card's lookup becomes the first question.
    CardResolutionContext resolution{settings_.companyName,
                                     [this](const QString& badge) { return p_.admin.FindTempBadgeHolder(badge); },
                                     [&](const DbError& e) { report(t, e); }, !asked};
    if (DbError e = ResolveCard(p_.lookup, t.card, t.slot, resolution)) return unanswered(t, e);
    EmployeeRecord& record = p_.lookup.Record(t.slot);

    // Has to come before the length check and the exit question, which both need the name without
    // its direction code.
    f.station = splitStation(t);
    f.stamp = FormatDateTime(Now(), u"yy/mm/dd hh:mm:ss");

    // A name this long means the record arrived garbled.
    if (t.station.size() > 8) {
        PanelModel& panel = *p_.console.Panel(t.slot);
        fillPanel(t, f.receivedCard, record);
        panel.results.fill(QStringLiteral("xxx"));
        changed(t.slot);
        p_.logs.Append(LogName::ErrCode, QStringLiteral("CommErr\r\n\t\t") + t.rawRecord);
        // The code in this reply is the one the slot already had, since this test's code is set
        // only further down.
        return {QStringLiteral("Communication Error$xxx") + testCodes_->At(t.slot) + QLatin1Char('@') + f.stamp,
                {}};
    }

    f.judged = judge(t, record);
    testCodes_->Set(t.slot, f.judged.code);

    // A failed question counts as an exit for the steps that follow, until showResults ends the
    // test because of it.
    if (const auto answer = exitStations_->IsExit(p_.db, t.station); answer.Ok()) f.exit.exit = answer.value;
    else f.exit = {true, answer.error};
    if (f.exit.failure) report(t, f.exit.failure);  // the display letters
    // Only the letters for the station change; the codes stay, because the row is written from
    // them.
    if (f.exit.exit) f.judged.letters = {QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("C")};

    f.checks = siteChecks(t, record, f.station, f.judged);

    if (f.exit.failure) report(t, f.exit.failure);  // the entry or exit decision
    const bool talvenore = settings_.companyName == kTalvenore;
    // Direction 2 rules out an entry even at a station that is not an exit. There the panel still
    // shows the codes, as it looks at f.exit.exit alone.
    f.entry = !f.exit.exit && f.station.direction != 2 && !(talvenore && f.checks.attendance == QLatin1String("OUT"));

    // The row comes first, so a failure to store it ends the test before the panel changes or a
    // reply is composed.
    if (std::optional<Verdict> ended = writeRow(t, record, f)) return *ended;
    if (std::optional<Verdict> ended = showResults(t, record, f)) return *ended;
    return answerStation(t, record, f);
}

std::optional<Verdict> Evaluator::writeRow(const TestRecord& t, const EmployeeRecord& record, const Findings& f) {
    // At TALVENORE a worker the working-time checks hold back leaves no row.
    const bool talvenore = settings_.companyName == kTalvenore;
    if (talvenore && !(f.checks.sixty > 0 && f.checks.seven > 0)) return std::nullopt;
    TestFacts facts;
    facts.card = t.card;
    facts.station = t.station;
    facts.testTime = t.testTime;
    facts.startTick = f.startTick;
    facts.limits = f.judged.limits;
    facts.codes = f.judged.codes;
    facts.values = f.judged.values;
    if (f.entry) {
        // A column that fails is only logged. The verdict is withheld when the whole record was
        // kept nowhere.
        const auto written = p_.recorder.AppendResult(record, facts, [&](const ColumnError& c) {
            report(t, {c.error.number, c.column + QStringLiteral(": ") + c.error.description});
        });
        // A turnstile opened for a test that left no record anywhere
        // cannot be audited: the station tests again instead.
        if (written.keptNowhere) return Verdict{std::nullopt, written.error};
        return std::nullopt;
    }
    // From here on a failure leaves the station without a verdict.
    if (DbError e = p_.recorder.AppendExit(record, facts)) return unanswered(t, e);
    return std::nullopt;
}

std::optional<Verdict> Evaluator::showResults(const TestRecord& t, const EmployeeRecord& record, const Findings& f) {
    // Filled before the failure check, so the panel's fields name the employee even when no
    // verdict follows.
    fillPanel(t, f.receivedCard, record);
    // A failed question made this an exit, where the panel's own asking of
    // it is not handled: the station gets no verdict.
    if (f.exit.failure) return unanswered(t, f.exit.failure);
    PanelModel& panel = *p_.console.Panel(t.slot);
    for (size_t i = 0; i < 3; ++i) {
        panel.results[i] = f.exit.exit ? QStringLiteral("EXIT") : f.judged.codes[i];
        panel.resultColours[i] = f.exit.exit ? kExitBlue : ResultColour(f.judged.codes[i]);
    }
    changed(t.slot);
    return std::nullopt;
}

// The reply, with its overrides.
Verdict Evaluator::answerStation(const TestRecord& t, EmployeeRecord& record, const Findings& f) {
    // The padding changes the slot's own record: "Ann" gets 13 spaces, and a name longer than 16
    // is not cut. The panel took its copy earlier and keeps the name unpadded.
    record.emp_name = record.emp_name.leftJustified(16, QLatin1Char(' '));
    ReplyFacts reply;
    reply.name = record.emp_name;
    reply.empId = record.emp_id;
    reply.leadWithEmpId = settings_.outputStr == QLatin1String("EMPID");
    reply.letters = f.judged.letters;
    reply.code = f.judged.code;
    reply.stamp = f.stamp;
    reply.workingHourCheck = settings_.workingHourCheck;
    reply.sixty = f.checks.sixty;
    reply.seven = f.checks.seven;
    reply.entryAuthorisedOnly = p_.console.entryAuthorisedOnly;
    reply.trainingSite = settings_.companyName == kVolanpg;
    reply.direction = f.station.direction;
    reply.trainingTexts = options_.training;
    if (ReplyNeedsAccess(reply)) {
        const auto access = CheckAccess(p_.db, settings_.companyName, record.emp_id, t.station);
        if (!access.Ok()) {
            // At an entry the failure is logged and passed on inside the reply's facts. Otherwise
            // it ends the test without a verdict, and the training question below follows the same
            // rule.
            if (!f.entry) return unanswered(t, access.error);
            report(t, access.error);
        }
        reply.access = {!access.Ok(), access.value};
    }
    // Wider than f.exit.exit, as direction 2 counts too. It is set, like the access result, before
    // ReplyNeedsTraining is given the facts.
    reply.exit = f.exit.exit || f.station.direction == 2;
    if (ReplyNeedsTraining(reply)) {
        // Starting from a failure lets a site without a training database take the same path as a
        // failed query.
        DbOutcome<QString> status{{}, {-1, QStringLiteral("no training database is configured")}};
        if (p_.training) status = GetTrainingStatus(*p_.training, record.emp_id);
        if (!status.Ok()) {
            if (!f.entry) return unanswered(t, status.error);
            report(t, status.error);
        }
        reply.training = {!status.Ok(), status.value};
    }
    const Reply composed = ComposeReply(reply);
    if (composed.kind == ReplyKind::AccessDenied && options_.deniedOnPanel) {
        // Replaces the results showResults has just put up, so the panel's change is announced a
        // second time. The row already written is not touched.
        PanelModel& panel = *p_.console.Panel(t.slot);
        panel.results.fill(QStringLiteral("Denied"));
        panel.resultColours.fill(kRed);
        changed(t.slot);
    }
    return {composed.text, {}};
}

}  // namespace kelvane
