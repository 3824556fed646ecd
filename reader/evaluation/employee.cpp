/*
 * Reads employees, their departments and the site's default limits from the database into per-slot
 * records. A lookup clears the slot, queries the employee by card, and only when a row was found
 * goes on to the department, which supplies its own limits and fills fields the employee's row
 * left blank. An Attempt carries the card, the record and the open cursor through both steps and
 * applies the failure policy in one place. The default limits take a separate path through a
 * reading that several lookups can share, guarded by a mutex and reused until it is too old.
 */
#include "reader/evaluation/employee.h"

#include "common/text.h"
#include "platform/dialect.h"

#include <type_traits>

namespace kelvane {
namespace {

const QString kSpace = QStringLiteral(" ");
const QString kServerTimeColumn = QStringLiteral("now_on_server");

// The aliases give the limits the names their readers ask for: employeeStep reads "WSLO1", while
// loadDefaultLimits reads the bare "WSLO". The two must change together.
QString columnList(const QString& table, bool limitAliases) {
    const QString t = table + QLatin1Char('.');
    auto limit = [&](const char* column) {
        const QString c = QString::fromLatin1(column);
        return limitAliases ? QString(t + c + QStringLiteral(" AS ") + c + QLatin1Char('1')) : QString(t + c);
    };
    return QStringList{QString(t + QStringLiteral("card_no")), QString(t + QStringLiteral("emp_id")),
                       QString(t + QStringLiteral("emp_name")), QString(t + QStringLiteral("shift")),
                       QString(t + QStringLiteral("department")), QString(t + QStringLiteral("dept_desc")),
                       QString(t + QStringLiteral("sup_id")), QString(t + QStringLiteral("sup_name")),
                       QString(t + QStringLiteral("email")), QString(t + QStringLiteral("esdtesting AS ESDTest1")),
                       limit("WSLO"), limit("WSHI"), limit("SHLO"), limit("SHHI"),
                       QString(t + QStringLiteral("jobtitle")), QString(t + QStringLiteral("dept_desc"))}
        .join(QStringLiteral(", "));
}

DbOutcome<QString> readText(const DbCursor& cursor, const QString& column) {
    const auto v = cursor.Value(column);
    if (!v.Ok()) return {{}, v.error};
    // A null text becomes a single space, which is what departmentStep's comparisons with kSpace
    // look for.
    return {NullToSpace(v.value).toString(), {}};
}

DbOutcome<double> readNumber(const DbCursor& cursor, const QString& column) {
    const auto v = cursor.Value(column);
    if (!v.Ok()) return {{}, v.error};
    // A null counts as zero here, but a value that is not a number is a type mismatch naming the
    // column.
    const std::optional<double> d = NumberOf(NullToZero(v.value));
    if (!d) return {{}, DbError::TypeMismatch(column)};
    return {*d, {}};
}

// A column that must not be null (the DEFAULT row, a card number).
DbOutcome<QVariant> readRequired(const DbCursor& cursor, const QString& column) {
    auto v = cursor.Value(column);
    // Turning a null into a failure lets callers test Ok() alone before they use the value.
    if (v.Ok() && v.value.isNull()) v.error = DbError::InvalidUseOfNull(column);
    return v;
}

// A column of a row and the record's field that takes it.
template <typename T>
struct Column {
    const char* name;
    T EmployeeRecord::*field;
};

}  // namespace

EmployeeLookup::EmployeeLookup(SharedDatabase& db, DailyLogs& logs, Supplier supplier, LookupOptions options,
                               int slotCount)
    : db_(db),
      logs_(logs),
      supplier_(std::move(supplier)),
      options_(options),
      records_(size_t(slotCount)) {}

std::optional<KeptDefaults::Reading> KeptDefaults::Fresh(int ms) const {
    const std::lock_guard lock(mutex_);
    // A reading exactly ms old is already stale: with 4000, one taken at 10000 serves until 13999.
    // An age limit of 0 therefore makes the database be asked on each call.
    if (last_.at == kNever || SteadyMs() - last_.at >= ms) return std::nullopt;
    return last_;
}

void KeptDefaults::Keep(const Reading& reading) {
    // The lock covers only the copy, not the query before it. Two lookups that find the reading
    // stale together both ask, and the later Keep stands.
    const std::lock_guard lock(mutex_);
    last_ = reading;
}

QString EmployeeLookup::EmployeeStatement(const QString& cs, const QString& clock) const {
    const QString table = options_.qanTable ? EmployeeTable(cs) : QStringLiteral("employee");
    QString columns = columnList(table, true);
    if (!clock.isEmpty()) columns += QStringLiteral(", ") + clock + QStringLiteral(" AS ") + kServerTimeColumn;
    // Both places are filled by one arg call, so text inside the column list is not taken for a
    // place marker. The card itself stays a bound value.
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %2.card_no = ?").arg(columns, table);
    // In SQL a comparison with null is not true, so a row whose status is null is filtered out as
    // well.
    if (options_.inactiveFilter) sql += QStringLiteral(" AND %1.status <> 'INACTIVE'").arg(table);
    return sql;
}

QString EmployeeLookup::DefaultLimitsStatement(const QString& cs) const {
    const QString table = options_.qanTable ? EmployeeTable(cs) : QStringLiteral("employee");
    return QStringLiteral("SELECT %1 FROM %2 WHERE %2.card_no = 'DEFAULT' AND %2.emp_id = 'DEFAULT' ")
        .arg(columnList(table, false), table);
}

QString EmployeeLookup::DepartmentStatement() {
    return QStringLiteral("SELECT * FROM department WHERE dept_id = ?");
}

// Reads the plain employee table whatever the qanTable option says.
QString EmployeeLookup::CardOfEmployeeStatement() {
    return QStringLiteral("SELECT card_no FROM employee WHERE emp_id = ? ");
}

// One card's lookup into one slot. Each failed query or read is handled by
// the build's policy, which says whether the lookup goes on.
class EmployeeLookup::Attempt {
public:
    Attempt(const QString& card, EmployeeRecord& record, LookupFailures policy, DailyLogs& logs)
        : card(card), record(record), policy_(policy), logs_(logs) {}

    const QString card;
    EmployeeRecord& record;
    DbCursor employee;
    QString clock;  // the server's clock came along as a column

    // Callers need not know the policy: they report here and then test Ended(). Only PassToCaller
    // sets it, so under ErrorState the steps carry on after a failure.
    void Failed(const DbError& e) {
        switch (policy_) {
        case LookupFailures::ErrorState:
            // The whole record is reset, so columns read before the failure are lost too and no
            // half-filled employee remains.
            record = EmployeeRecord{};
            record.emp_id = kNotFoundId;
            record.emp_name = kErrorScanCard;
            logs_.Append(LogName::SaveErrFindEmp, card);
            employee.Close();
            return;
        case LookupFailures::PassToCaller:
            // The first failure is the one kept, since FirstRow reports a failed query twice.
            if (!ended_) passed_ = e;
            ended_ = true;
            return;
        }
    }
    // A failure has ended the lookup; Passed() is what goes to the caller.
    bool Ended() const { return ended_; }
    const DbError& Passed() const { return passed_; }

    // Puts the statement's first row under the cursor; false when there is
    // none, or when the query or the test for a row failed.
    bool FirstRow(DbConnection& conn, const QString& sql, const QVariantList& values, DbCursor& cursor) {
        return FirstRow(conn.Query(sql, values, cursor), cursor);
    }
    bool FirstRow(const DbError& queried, DbCursor& cursor) {
        if (const DbError& e = queried) {
            // Without a result set the test for a row fails too, and the
            // error state logs both.
            Failed(e);
            Failed(e);
            return false;
        }
        // Next returns false both for an empty result and for a failure; only the error object
        // tells them apart, and only a failure goes to the policy.
        DbError next;
        const bool found = cursor.Next(&next);
        if (next) Failed(next);
        return found;
    }

    // Reads the columns of the cursor's row into the record in turn; false
    // when a failure ended the lookup.
    template <typename T>
    bool Read(const DbCursor& row, std::initializer_list<Column<T>> columns) {
        // Columns are stored as they are read, so when the third one ends the lookup the first two
        // stay in the record. A true result does not mean that each column was read, because
        // ErrorState never ends the loop.
        for (const Column<T>& c : columns) {
            const QString name = QString::fromLatin1(c.name);
            DbOutcome<T> v;
            if constexpr (std::is_same_v<T, double>) v = readNumber(row, name);
            else v = readText(row, name);
            if (v.Ok()) record.*c.field = v.value;
            else Failed(v.error);
            if (ended_) return false;
        }
        return true;
    }

private:
    LookupFailures policy_;
    DailyLogs& logs_;
    DbError passed_;
    bool ended_ = false;
};

DbError EmployeeLookup::FindEmployee(const QString& card, int slot, bool firstQuestion) {
    // Cleared before anything can return, so that Unanswered() speaks of this call and not of an
    // earlier one.
    unanswered_ = {};
    if (!ValidSlot(slot)) return {9, QStringLiteral("Subscript out of range: panel slot %1").arg(slot)};
    EmployeeRecord& r = records_[size_t(slot)];
    // The slot is emptied before the query, so nothing of the previous card's employee can show
    // through if this lookup stops early.
    r = EmployeeRecord{};
    Attempt a(card, r, options_.failures, logs_);
    DbConnection& conn = db_.Connection();
    // The server's clock comes along, for the row the test writes.
    a.clock = conn.ServerClockColumn();
    const DbError queried = conn.Query(EmployeeStatement(conn.ConnectionString(), a.clock), {card}, a.employee);
    // Checked ahead of the policy and the scan log, so an unreachable database leaves the slot
    // blank and writes no line. On a later question the same failure is left to the policy.
    if (firstQuestion && queried.Unreachable()) {
        unanswered_ = queried;
        return queried;
    }
    // Written for each lookup, so a card tried in three forms leaves three lines.
    logs_.Append(LogName::ScanCard, card);
    // For a card that simply has no row, Passed() is empty and the caller sees success; the
    // record's name tells it that nobody was found.
    if (!employeeStep(a, queried)) return a.Passed();
    return departmentStep(a);
}

bool EmployeeLookup::employeeStep(Attempt& a, const DbError& queried) {
    // A failed query comes through here too, so under either policy the slot ends as not found.
    if (!a.FirstRow(queried, a.employee)) {
        a.record.emp_id = kNotFoundId;
        a.record.emp_name = kNotInDatabase;
        return false;
    }
    // The clock is read before the other columns because a failure among those may close the
    // cursor. If it cannot be read it is skipped, outside the policy.
    if (!a.clock.isEmpty())
        if (const auto now = a.employee.Value(kServerTimeColumn); now.Ok()) db_.NoteServerTime(now.value);
    using R = EmployeeRecord;
    return a.Read<QString>(a.employee, {{"emp_id", &R::emp_id},
                                        {"emp_name", &R::emp_name},
                                        {"jobtitle", &R::jobtitle},
                                        {"shift", &R::shift},
                                        {"department", &R::department},
                                        {"dept_desc", &R::dept_desc},
                                        {"sup_id", &R::sup_id},
                                        {"sup_name", &R::sup_name},
                                        {"email", &R::email},
                                        {"ESDTest1", &R::ESDTest1}}) &&
           a.Read<double>(a.employee,
                          {{"WSLO1", &R::WSLO1}, {"WSHI1", &R::WSHI1}, {"SHLO1", &R::SHLO1}, {"SHHI1", &R::SHHI1}});
}

DbError EmployeeLookup::departmentStep(Attempt& a) {
    EmployeeRecord& r = a.record;
    // With no department to look up, only fields that are exactly one space get a placeholder.
    // ESDTest2 and the department limits keep the values of a fresh record.
    if (r.department == kSpace) {
        r.department = QStringLiteral("NDef");
        if (r.dept_desc == kSpace) r.dept_desc = QStringLiteral("NDefined");
        if (r.sup_id == kSpace) r.sup_id = QStringLiteral("zVo");
        if (r.sup_name == kSpace) r.sup_name = supplier_.name;
        if (r.email == kSpace) r.email = supplier_.email;
        return {};
    }
    DbCursor department;
    // False covers a failure and a missing row. Unless the failure ended the lookup, both are
    // treated as an unknown department, and its description replaces the one from the employee's
    // row.
    if (!a.FirstRow(db_.Connection(), DepartmentStatement(), {r.department}, department)) {
        if (a.Ended()) return a.Passed();
        r.ESDTest2 = kSpace;
        r.dept_desc = QStringLiteral("NDef");
        return {};
    }

    using R = EmployeeRecord;
    if (!a.Read<QString>(department, {{"ESDTesting", &R::ESDTest2}}) ||
        !a.Read<double>(department, {{"WSLo", &R::WSLo}, {"WSHi", &R::WSHi}, {"SHLo", &R::SHLo}, {"SHHi", &R::SHHi}}))
        return a.Passed();
    // The employee's own description wins; the department's is read only to fill a blank.
    if (r.dept_desc.trimmed().isEmpty() && !a.Read<QString>(department, {{"dept_desc", &R::dept_desc}}))
        return a.Passed();
    if (r.sup_id.trimmed().isEmpty()) {
        // Older department tables have dept_sup only; a missing column is
        // skipped, and a blank sup_id does not wipe out dept_sup.
        if (const auto v = readText(department, QStringLiteral("dept_sup")); v.Ok()) r.sup_id = v.value;
        // sup_id is read second so that it wins when both are filled: dept_sup "A1" with sup_id
        // "B2" gives "B2", and with a blank sup_id gives "A1".
        if (const auto v = readText(department, QStringLiteral("sup_id")); v.Ok() && !v.value.trimmed().isEmpty())
            r.sup_id = v.value;
    }
    // Outside the policy: these two go to the caller in every build.
    if (r.sup_name.trimmed().isEmpty()) {
        const auto v = readText(department, QStringLiteral("sup_name"));
        if (!v.Ok()) return v.error;
        r.sup_name = v.value;
    }
    if (r.email.trimmed().isEmpty()) {
        const auto v = readText(department, QStringLiteral("sup_email"));
        if (!v.Ok()) return v.error;
        r.email = v.value;
    }
    return {};
}

DbError EmployeeLookup::LoadDefaultLimits(bool* asked) {
    const std::optional<KeptDefaults::Reading> kept = kept_->Fresh(siteRowsMs_);
    if (asked) *asked = !kept;
    if (kept) {
        // The shared reading is copied into this lookup's own limits, so Defaults() needs no lock.
        // A kept failure comes back again without a new query.
        defaults_ = kept->limits;
        return kept->outcome;
    }
    const DbError e = loadDefaultLimits();
    // A database that could not be reached told nothing worth keeping.
    if (!e.Unreachable()) kept_->Keep({defaults_, e, SteadyMs()});
    return e;
}

DbError EmployeeLookup::loadDefaultLimits() {
    DbConnection& conn = db_.Connection();
    DbCursor cursor;
    if (DbError e = conn.Query(DefaultLimitsStatement(conn.ConnectionString()), {}, cursor)) return e;
    DbError e;
    if (!cursor.Next(&e)) {
        if (e) return e;
        // A site without a DEFAULT row gets the built-in limits, 0.75 to 10 and 0.75 to 35, and no
        // test code. That is a success, not a failure.
        defaults_ = DefaultLimits{};
        defaults_.ESDTest1.clear();
        return {};
    }
    struct Limit { const char* column; double DefaultLimits::*field; };
    static constexpr Limit kLimits[] = {{"WSLO", &DefaultLimits::WSLo}, {"WSHI", &DefaultLimits::WSHi},
                                        {"SHLO", &DefaultLimits::SHLo}, {"SHHI", &DefaultLimits::SHHi}};
    for (const Limit& l : kLimits) {
        // A null limit is refused here, where an employee's null limit would be read as zero.
        const auto v = readRequired(cursor, QString::fromLatin1(l.column));
        if (!v.Ok()) return v.error;
        const std::optional<double> d = NumberOf(v.value);
        if (!d) return DbError::TypeMismatch(QString::fromLatin1(l.column));
        // Limits are stored one at a time: a failure at SHLO leaves the two WS limits new and the
        // two SH limits as they were.
        defaults_.*l.field = *d;
    }
    const auto code = readRequired(cursor, QStringLiteral("ESDTest1"));
    if (!code.Ok()) return code.error;
    defaults_.ESDTest1 = code.value.toString();
    return {};
}

DbOutcome<QString> EmployeeLookup::GetCardNoOfEmployee(const QString& empId) {
    DbCursor cursor;
    if (DbError e = db_.Connection().Query(CardOfEmployeeStatement(), {empId}, cursor)) return {{}, e};
    DbError e;
    if (!cursor.Next(&e)) {
        if (e) return {{}, e};
        // An employee without a row is a success with this marker, which ResolveCard compares by
        // its exact text. With several rows, the first one the database returns is used, as the
        // statement sets no order.
        return {QStringLiteral("NOCARD"), {}};
    }
    const auto v = readRequired(cursor, QStringLiteral("card_no"));
    if (!v.Ok()) return {{}, v.error};
    return {v.value.toString(), {}};
}

}  // namespace kelvane
