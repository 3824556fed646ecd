/*
 * Builds the ESDResult and exitresult rows of a test and inserts them, with an optional journal
 * behind the ESDResult rows. AppendResult and AppendExit both start from common, which makes
 * timedate first because the id is derived from it, and then add their own columns. AppendResult
 * goes on without a column that could not be made, while AppendExit gives up before the insert. A
 * result row goes straight to the database unless earlier rows wait in the journal; ReplayJournal
 * writes those later, a slice per call. The journal's counts reach the console through
 * showJournal.
 */
#include "reader/evaluation/recording.h"

#include "common/process.h"
#include "common/text.h"
#include "platform/dialect.h"

#include <QRandomGenerator>

#include <cstdio>

#include <cmath>

namespace kelvane {
namespace {

// Read only by ResultTableStatement. The row builders name their columns themselves, so a column
// added there is not covered by the table check until it is listed here too.
const QStringList kResultColumns = {
    QStringLiteral("timedate"), QStringLiteral("id"),     QStringLiteral("cardno"),   QStringLiteral("emp_id"),
    QStringLiteral("emp_name"), QStringLiteral("dept_id"), QStringLiteral("sup_id"),   QStringLiteral("sup_name"),
    QStringLiteral("WS"),       QStringLiteral("LF"),     QStringLiteral("RF"),       QStringLiteral("WSVal"),
    QStringLiteral("LFVal"),    QStringLiteral("RFVal"),  QStringLiteral("WSLo"),     QStringLiteral("WSHi"),
    QStringLiteral("SHLo"),     QStringLiteral("SHHi"),   QStringLiteral("stnNo"),    QStringLiteral("test_date"),
    QStringLiteral("result"),   QStringLiteral("shift"),  QStringLiteral("jobtitle"), QStringLiteral("dept_desc")};


QString joinColumns(const QStringList& columns) { return columns.join(QStringLiteral(", ")); }

}  // namespace

ResultRecorder::ResultRecorder(SharedDatabase& db, ConsoleModel& console, RandomSource random, RowJournal* journal)
    : db_(db), console_(console), random_(std::move(random)), journal_(journal) {
    showJournal();
    // An empty std::function throws when it is called, and common calls random_ without testing
    // it, so a default generator is put in here.
    if (!random_) random_ = [] { return QRandomGenerator::global()->generateDouble(); };
}

QString ResultRecorder::ResultTableStatement(const QString& cs) {
    if (DialectIsMySql(cs) || DialectIsSqlite(cs)) {
        QStringList columns = kResultColumns;
        columns.move(1, 0);  // id first
        return QStringLiteral("SELECT ") + joinColumns(columns) + QStringLiteral(" FROM ESDResult LIMIT 1");
    }
    return QStringLiteral("SELECT TOP 1 ") + joinColumns(kResultColumns) + QStringLiteral(" FROM ESDResult");
}

void ResultRecorder::showJournal() {
    if (!journal_) return;
    console_.rowsWaiting = journal_->Waiting();
    console_.rowsRefused = journal_->Refused();
}

bool ResultRecorder::ReplayJournal(const std::function<void(const QString&)>& onRefused) {
    if (!journal_) return false;
    journal_->Probe();
    showJournal();
    // The connection is tried only when rows wait, since || stops at the first true operand. If it
    // fails, the rows stay where they are for a later call.
    if (journal_->Waiting() == 0 || db_.ConnectDatabase()) return false;
    const DbError stopped = journal_->Replay(db_.Connection(), [&](const QString& table, const DbError& e) {
        if (onRefused) onRefused(table + QStringLiteral(" row refused, kept in the journal: ") + e.Text());
    });
    showJournal();
    // A replay that stopped on an error returns false even with rows left, so the caller does not
    // run slice after slice against a database that is not taking them.
    return !stopped && journal_->Waiting() > 0;
}

void ResultRecorder::showRefused(const DbError& e) {
    if (console_.showMessage) console_.showMessage(QStringLiteral("Error OpenResultTbl:\r\n") + e.description);
}

DbError ResultRecorder::OpenResultTable() {
    const QString cs = db_.ConnectionString();
    DbCursor cursor;
    DbError e = db_.Connection().Query(ResultTableStatement(cs), {}, cursor);
    if (e) {
        // The other engine's form: the data source may be named for neither.
        const QString other = DialectIsMySql(cs) ? ResultTableStatement(QString())
                                                 : ResultTableStatement(QStringLiteral("MYSQL"));
        // Success with the other form drops the first error. If both forms fail, e still holds the
        // error of the form tried first, and that one is shown and returned.
        if (!db_.Connection().Query(other, {}, cursor)) return {};
        showRefused(e);
    }
    return e;
}

// The station's own time is preferred; the database server is asked only when there is none. With
// tickSuffix, start tick 1234567 adds ".567" to the seconds.
DbOutcome<QString> ResultRecorder::TimeDate(const TestFacts& facts) {
    DateTime stamp;
    if (facts.testTime.isEmpty()) {
        const auto server = db_.GetServerTime();
        if (!server.Ok()) return {{}, server.error};
        stamp = server.value;
    } else {
        const auto parsed = ParseDateTime(facts.testTime);
        if (!parsed) return {{}, DbError::TypeMismatch(QStringLiteral("test time \"%1\"").arg(facts.testTime))};
        stamp = *parsed;
    }
    QString text = FormatDateTime(stamp, u"yyyy-mm-dd HH:MM:ss");
    if (facts.tickSuffix) text += QLatin1Char('.') + QString::number(facts.startTick).right(3);
    return {text, {}};
}

DbOutcome<qint64> ResultRecorder::RowId(const QString& timedate, double random) {
    const auto stamp = ParseDateTime(timedate.left(19));
    if (!stamp) return {0, DbError::TypeMismatch(QStringLiteral("timedate"))};
    bool ok = false;
    const qint64 id = QString(FormatDateTime(*stamp, u"yymmddHHMMSS") + ZeroPad(std::llround(random * 1000), 3)).toLongLong(&ok);
    if (!ok) return {0, DbError::TypeMismatch(QStringLiteral("id"))};
    return {id, {}};
}

// With an empty test time this takes Now(), not the server time that TimeDate asks for.
DbOutcome<QDate> ResultRecorder::TestDate(const QString& testTime) {
    if (testTime.isEmpty()) return {Now().date(), {}};
    const auto parsed = ParseDateTime(testTime);
    if (!parsed) return {{}, DbError::TypeMismatch(QStringLiteral("test time \"%1\"").arg(testTime))};
    return {parsed->date(), {}};
}

// The single blank is compared before trimming, because trimmed() would turn it into an empty text
// and the mark of a null column would be lost.
QString ResultRecorder::Column(const QString& text) {
    // A null column reads as " " and is written as " "; an empty one stays empty.
    return text == QLatin1String(" ") ? text : BlankIfNull(QVariant(text.trimmed()));
}

// Makes the columns that both tables share. A failure is passed to onError and the column left
// out; whether the row is still written is up to the caller.
ColumnValues ResultRecorder::common(const EmployeeRecord& r, const TestFacts& facts,
                                    const std::function<void(const ColumnError&)>& onError) {
    ColumnValues row;
    const auto timedate = TimeDate(facts);
    if (timedate.Ok()) {
        row.append({QStringLiteral("timedate"), timedate.value});
        const auto id = RowId(timedate.value, random_());
        if (id.Ok()) row.append({QStringLiteral("id"), id.value});
        else onError({QStringLiteral("id"), id.error});
    } else {
        onError({QStringLiteral("timedate"), timedate.error});
        // No id can be made without timedate, so both columns are reported missing and random_ is
        // not drawn.
        onError({QStringLiteral("id"), DbError::InvalidUseOfNull(QStringLiteral("timedate"))});
    }
    row.append({QStringLiteral("cardno"), facts.card});
    row.append({QStringLiteral("emp_id"), r.emp_id});
    row.append({QStringLiteral("emp_name"), r.emp_name});
    // The department is the one text cut to a length here; the others go in as the record holds
    // them.
    row.append({QStringLiteral("dept_id"), r.department.left(20)});
    row.append({QStringLiteral("sup_id"), r.sup_id});
    row.append({QStringLiteral("sup_name"), r.sup_name});
    return row;
}

ResultRecorder::Written ResultRecorder::AppendResult(const EmployeeRecord& r, const TestFacts& facts,
                                  const std::function<void(const ColumnError&)>& onError) {
    ColumnValues row = common(r, facts, onError);
    row.append({QStringLiteral("RF"), facts.codes[2]});
    row.append({QStringLiteral("LF"), facts.codes[1]});
    row.append({QStringLiteral("WS"), facts.codes[0]});
    const auto testDate = TestDate(facts.testTime);
    if (testDate.Ok()) row.append({QStringLiteral("test_date"), testDate.value});
    else onError({QStringLiteral("test_date"), testDate.error});
    row.append({QStringLiteral("shift"), Column(r.shift)});
    row.append({QStringLiteral("jobtitle"), Column(r.jobtitle)});
    row.append({QStringLiteral("dept_desc"), Column(r.dept_desc)});
    // Only "H" and "L" fail a test: codes P, H, P are written as Fail, while P, B, B are written
    // as Pass.
    const bool failed = std::any_of(facts.codes.begin(), facts.codes.end(), [](const QString& c) {
        return c == QLatin1String("H") || c == QLatin1String("L");
    });
    row.append({QStringLiteral("result"), failed ? QStringLiteral("Fail") : QStringLiteral("Pass")});
    row.append({QStringLiteral("stnNo"), facts.station});
    row.append({QStringLiteral("wsval"), facts.values[0]});
    row.append({QStringLiteral("lfval"), facts.values[1]});
    row.append({QStringLiteral("rfval"), facts.values[2]});
    row.append({QStringLiteral("WSLo"), facts.limits.WSLo});
    row.append({QStringLiteral("WSHi"), facts.limits.WSHi});
    row.append({QStringLiteral("SHLo"), facts.limits.SHLo});
    row.append({QStringLiteral("SHHi"), facts.limits.SHHi});
    const QString table = QStringLiteral("ESDResult");
    // Rows keep their order: while some wait, this one goes behind them,
    // and the replay (in slices between tests) writes it in its turn.
    Written written;
    DbError& e = written.error;
    // The error given to a row that was queued without being sent, so that the caller learns it is
    // not in the database yet.
    const DbError waiting{-1, QStringLiteral("rows are waiting in the journal")};
    QString failure;
    // Decided on the journal's own thread: a replay there may just have
    // written the last waiting row.
    const std::optional<bool> behind = journal_ && journal_->Waiting() > 0
                                           ? journal_->AddBehindWaiting(table, row, waiting.Text(), &failure)
                                           : std::nullopt;
    // behind has three states: true when the journal took the row, false when it could not write
    // it, and no value when there was nothing to queue behind. Only the last sends the row to the
    // database now; inserting after a false would let it overtake the waiting rows.
    const bool queued = behind.has_value();
    e = queued ? waiting : db_.Connection().AppendRow(table, row);
    if (e) {
        // Queued behind a replay that is going well is no failure to show.
        const bool quiet = queued && !journal_->Stalled();
        if (!quiet) showRefused(e);
        QString kept;
        // A queued row has already been offered to the journal, so only that outcome is read. A
        // row the insert failed on is added now, with the database's error as its reason.
        if (journal_) {
            // Only a row that went out and got no answer may be there already.
            if (queued ? *behind : journal_->Add(table, row, RowJournal::KeptFor(e), e.Text(), &failure)) {
                kept = QStringLiteral(" (kept in the journal)");
            } else {
                kept = QStringLiteral(" (kept nowhere: the journal cannot be written: %1)").arg(failure);
                written.keptNowhere = true;
                keptNowhere(table, row, e.Text() + QStringLiteral("; journal: ") + failure);
            }
        }
        // Even a quiet row is reported once it is kept nowhere, since no later replay can bring it
        // back.
        if (!quiet || written.keptNowhere) onError({QStringLiteral("ESDResult row") + kept, e});
    }
    // The counts are refreshed on success too, since a replay on the journal's thread may have
    // changed them meanwhile.
    showJournal();
    return written;
}

void ResultRecorder::keptNowhere(const QString& table, const ColumnValues& row, const QString& why) {
    // The last trace of a test: the service manager's journal keeps stderr
    // when the disk keeps nothing else.
    QStringList values;
    for (const auto& [column, value] : row) values << column + QLatin1Char('=') + value.toString();
    // The three texts go in with one arg call, so a "%1" inside a column value is not taken for a
    // place to fill.
    const QString text = QStringLiteral("%1 row kept nowhere (%2): %3").arg(table, why, values.join(QStringLiteral(", ")));
    std::fprintf(stderr, "%s: %s\n", qPrintable(ProgramName()), text.toLocal8Bit().constData());
    std::fflush(stderr);
    console_.errorText = text;
}

DbError ResultRecorder::AppendExit(const EmployeeRecord& r, const TestFacts& facts) {
    DbError first;
    // common carries on after a failure, so only the first error is kept, with its column's name
    // in front. When timedate fails, the id error that follows from it is ignored.
    ColumnValues row = common(r, facts, [&](const ColumnError& c) {
        if (!first) first = {c.error.number, c.column + QStringLiteral(": ") + c.error.description};
    });
    if (first) return first;
    const auto testDate = TestDate(facts.testTime);
    if (!testDate.Ok()) return testDate.error;
    row.append({QStringLiteral("test_date"), testDate.value});
    row.append({QStringLiteral("shift"), Column(r.shift)});
    row.append({QStringLiteral("jobtitle"), Column(r.jobtitle)});
    row.append({QStringLiteral("dept_desc"), Column(r.dept_desc)});
    row.append({QStringLiteral("stnNo"), facts.station});
    // Exit rows do not go through the journal: a refused one is shown and returned, and not tried
    // again here.
    const DbError e = db_.Connection().AppendRow(QStringLiteral("exitresult"), row);
    if (e) showRefused(e);
    return e;
}

}  // namespace kelvane
