#include "reader/editions/evaluation8001.h"

#include "common/text.h"

namespace kelvane {
namespace {

// The form both engines compare with their date-time columns.
QString sqlTime(const DateTime& t) { return FormatDateTime(t, u"yyyy-mm-dd HH:MM:ss"); }

// "NotFound" and an empty id are shared by every card that was not found:
// a pass of one must never exempt another.
bool isEmployee(const EmployeeRecord& record) {
    const QString id = TrimSpaces(record.emp_id);
    return !id.isEmpty() && id != kNotFoundId;
}

std::optional<DateTime> timeOf(const QVariant& value) {
    if (value.isNull()) return std::nullopt;
    if (value.typeId() == QMetaType::QDateTime) return value.toDateTime();
    return ParseDateTime(value.toString().left(19));  // text, as SQLite keeps it
}

}  // namespace

DateTime RetestWindowStart(const DateTime& now) {
    return QDateTime(now.date(), QTime(now.time().hour() > 12 ? 12 : 0, 0, 0));
}

Evaluation8001::Evaluation8001(EvaluationParts parts) : p_(std::move(parts)) {}

std::unique_ptr<Evaluation> MakeEvaluation8001(EvaluationParts parts) {
    return std::make_unique<Evaluation8001>(std::move(parts));
}

QString Evaluation8001::RetestStatement() {
    return QStringLiteral(
        "SELECT * FROM esdresult WHERE emp_id = ? AND ws = 'P' AND timedate > ? AND timedate <= ? "
        "ORDER BY timedate DESC");
}

void Evaluation8001::report(const TestRecord& t, const DbError& e) {
    const QString text = e.Text() + QStringLiteral(" << ") + t.quotedRecord;
    p_.console.errorText = text;
    p_.logs.Append(LogName::ErrCode, text);
}

// As sent, as a whole number, padded to eight digits; the card comes back
// in the form that was found, or as received.
DbError Evaluation8001::resolveCard(TestRecord& t, bool firstQuestion) {
    const QString received = t.card;
    const EmployeeRecord& record = p_.lookup.Record(t.slot);
    auto lookUp = [&] {
        DbError e = p_.lookup.FindEmployee(t.card, t.slot, firstQuestion);
        firstQuestion = false;
        if (e && !p_.lookup.Unanswered()) report(t, e);
    };
    auto notFound = [&] {
        const QString name = TrimSpaces(record.emp_name);
        return name.isEmpty() || name == kNotInDatabase;
    };
    lookUp();
    if (DbError e = p_.lookup.Unanswered()) return e;
    if (notFound()) {
        const DbOutcome<QString> whole = CardAsInteger(t.card);
        if (!whole.Ok()) report(t, whole.error);
        t.card = whole.value;
        lookUp();
    }
    if (notFound()) {
        t.card = PadLeft(t.card, QStringLiteral("0"), 8);
        lookUp();
    }
    if (notFound()) t.card = received;
    return {};
}

Evaluation8001::LastPass Evaluation8001::FindLastPass(const QString& empId, const DateTime& now) {
    DbCursor rows;
    if (DbError e = p_.db.Connection().Query(RetestStatement(), {empId, sqlTime(now.addDays(-1)), sqlTime(now)}, rows))
        return {std::nullopt, e};
    DbError e;
    if (!rows.Next(&e)) return {std::nullopt, e};
    const auto value = rows.Value(QStringLiteral("timedate"));
    if (!value.Ok()) return {std::nullopt, value.error};
    const std::optional<DateTime> time = timeOf(value.value);
    if (!time) return {std::nullopt, DbError::TypeMismatch(QStringLiteral("timedate"))};
    return {time, {}};
}

// The employee's code, or the feet only after a pass in this half-day. A
// question the database cannot answer is no pass: the wrist strap is tested.
QString Evaluation8001::testCode(const TestRecord& t, const EmployeeRecord& record) {
    const QString code = TestCode(record, p_.lookup.Defaults());
    if (!isEmployee(record)) return code;
    const DateTime now = Now();
    const LastPass last = FindLastPass(record.emp_id, now);
    if (last.failure) {
        report(t, last.failure);
        return code;
    }
    return last.time && *last.time > RetestWindowStart(now) ? QStringLiteral("S") : code;
}

Verdict Evaluation8001::EvaluateTest(TestRecord& t) {
    if (!p_.lookup.ValidSlot(t.slot) || !p_.console.Panel(t.slot)) {
        const DbError e{9, QStringLiteral("Subscript out of range: panel slot %1").arg(t.slot)};
        report(t, e);
        return {std::nullopt, e};
    }
    if (DbError e = p_.db.ConnectDatabase()) {
        report(t, e);
        return {std::nullopt, e};
    }

    // From here failures are logged and the evaluation goes on; but a
    // database that does not answer its first question cannot be reached.
    p_.db.ForgetServerTime();
    bool asked = false;
    if (DbError e = p_.lookup.LoadDefaultLimits(&asked)) {
        report(t, e);
        if (e.Unreachable()) return {std::nullopt, e};
    }
    if (DbError e = resolveCard(t, !asked)) {
        report(t, e);
        return {std::nullopt, e};
    }
    EmployeeRecord& record = p_.lookup.Record(t.slot);
    t.station = TrimSpaces(t.station);

    const QString code = testCode(t, record);
    const Limits limits = EffectiveLimits(record, p_.lookup.Defaults());
    const JudgedReadings judged = JudgeReadings(code, limits, {t.ws, t.lf, t.rf});
    TestFacts facts;
    TakeJudgedReadings(t, judged, [&](const DbError& e) { report(t, e); });
    for (size_t i = 0; i < judged.readings.size(); ++i) {
        facts.codes[i] = judged.readings[i].code;
        facts.values[i] = judged.readings[i].value;
    }

    facts.card = t.card;
    facts.station = t.station;
    facts.testTime = t.testTime;
    facts.tickSuffix = false;
    facts.limits = limits;
    const auto written = p_.recorder.AppendResult(record, facts, [&](const ColumnError& c) {
        report(t, {c.error.number, c.column + QStringLiteral(": ") + c.error.description});
    });
    // A test that left no record anywhere is tested again.
    if (written.keptNowhere) return {std::nullopt, written.error};

    PanelModel& panel = *p_.console.Panel(t.slot);
    ShowTest(panel, t, t.card, record);
    for (size_t i = 0; i < 3; ++i) {
        panel.results[i] = facts.codes[i];
        panel.resultColours[i] = ResultColour(facts.codes[i]);
    }
    if (p_.console.panelChanged) p_.console.panelChanged(t.slot);

    // A name whose first character is "x" (code 120) or above is answered
    // with the employee id: x, y, z, a few signs and all non-ASCII.
    record.emp_name = record.emp_name.leftJustified(16, QLatin1Char(' '));
    const QString name = record.emp_name.at(0).unicode() < 120 ? record.emp_name.left(15)
                                                               : QStringLiteral("EmpID: ") + record.emp_id.left(15);
    QString reply = name + QLatin1Char('$');
    for (const Judgement& r : judged.readings) reply += r.display;
    reply += code + QLatin1Char('@') + FormatDateTime(Now(), u"yy/mm/dd hh:mm:ss");
    return {reply, {}};
}

}  // namespace kelvane
