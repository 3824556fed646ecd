#include "reader/evaluation/employee.h"

#include "common/text.h"
#include "platform/dialect.h"

namespace kelvane {
namespace {

const QString kSpace = QStringLiteral(" ");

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
    return {NullToSpace(v.value).toString(), {}};
}

DbOutcome<double> readNumber(const DbCursor& cursor, const QString& column) {
    const auto v = cursor.Value(column);
    if (!v.Ok()) return {{}, v.error};
    const std::optional<double> d = NumberOf(NullToZero(v.value));
    if (!d) return {{}, DbError::TypeMismatch(column)};
    return {*d, {}};
}

// A column that must not be null (the DEFAULT row, a card number).
DbOutcome<QVariant> readRequired(const DbCursor& cursor, const QString& column) {
    auto v = cursor.Value(column);
    if (v.Ok() && v.value.isNull()) v.error = DbError::InvalidUseOfNull(column);
    return v;
}

}  // namespace

EmployeeLookup::EmployeeLookup(SharedDatabase& db, DailyLogs& logs, Supplier supplier, LookupOptions options,
                               int slotCount)
    : db_(db), logs_(logs), supplier_(std::move(supplier)), options_(options), records_(size_t(slotCount)) {}

QString EmployeeLookup::EmployeeStatement(const QString& cs) const {
    const QString table = options_.qanTable ? EmployeeTable(cs) : QStringLiteral("employee");
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %2.card_no = ?").arg(columnList(table, true), table);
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

QString EmployeeLookup::CardOfEmployeeStatement() {
    return QStringLiteral("SELECT card_no FROM employee WHERE emp_id = ? ");
}

void EmployeeLookup::setErrorState(EmployeeRecord& r, const QString& card) {
    r = EmployeeRecord{};
    r.emp_id = kNotFoundId;
    r.emp_name = kErrorScanCard;
    logs_.Append(LogName::SaveErrFindEmp, card);
}

DbError EmployeeLookup::FindEmployee(const QString& card, int slot) {
    if (!ValidSlot(slot)) return {9, QStringLiteral("Subscript out of range: panel slot %1").arg(slot)};
    EmployeeRecord& r = records_[size_t(slot)];
    r = EmployeeRecord{};
    logs_.Append(LogName::ScanCard, card);

    DbConnection& conn = db_.Connection();
    DbCursor employee;
    auto notFound = [&] {
        r.emp_id = kNotFoundId;
        r.emp_name = kNotInDatabase;
    };
    // With its own handling, the lookup takes the error state and goes on:
    // once a step has failed the result set is gone and each later read
    // fails too, each with its own log line. Without it, the first failure
    // goes to the caller.
    DbError passed;
    auto fail = [&](const DbError& e) {
        if (options_.ownErrorHandling) {
            setErrorState(r, card);
            employee.Close();
        } else if (!passed) {
            passed = e;
        }
        return !options_.ownErrorHandling;  // true: stop here
    };

    bool found = false;
    if (DbError e = conn.Query(EmployeeStatement(conn.ConnectionString()), {card}, employee)) {
        fail(e);  // the query
        if (passed) {
            notFound();
            return passed;
        }
        fail(e);  // the test for a row
    } else {
        DbError next;
        found = employee.Next(&next);
        if (next && fail(next)) {
            notFound();
            return passed;
        }
    }
    if (!found) {
        notFound();
        return {};
    }

    struct TextColumn { const char* column; QString EmployeeRecord::*field; };
    static constexpr TextColumn kTexts[] = {
        {"emp_id", &EmployeeRecord::emp_id},         {"emp_name", &EmployeeRecord::emp_name},
        {"jobtitle", &EmployeeRecord::jobtitle},     {"shift", &EmployeeRecord::shift},
        {"department", &EmployeeRecord::department}, {"dept_desc", &EmployeeRecord::dept_desc},
        {"sup_id", &EmployeeRecord::sup_id},         {"sup_name", &EmployeeRecord::sup_name},
        {"email", &EmployeeRecord::email},           {"ESDTest1", &EmployeeRecord::ESDTest1}};
    for (const TextColumn& c : kTexts) {
        const auto v = readText(employee, QString::fromLatin1(c.column));
        if (v.Ok()) r.*c.field = v.value;
        else if (fail(v.error)) return passed;
    }
    struct NumberColumn { const char* column; double EmployeeRecord::*field; };
    auto readLimits = [&](const DbCursor& from, std::initializer_list<NumberColumn> columns) {
        for (const NumberColumn& c : columns) {
            const auto v = readNumber(from, QString::fromLatin1(c.column));
            if (v.Ok()) r.*c.field = v.value;
            else if (fail(v.error)) return false;
        }
        return true;
    };
    if (!readLimits(employee, {{"WSLO1", &EmployeeRecord::WSLO1}, {"WSHI1", &EmployeeRecord::WSHI1},
                               {"SHLO1", &EmployeeRecord::SHLO1}, {"SHHI1", &EmployeeRecord::SHHI1}}))
        return passed;

    // Department step.
    if (r.department == kSpace) {
        r.department = QStringLiteral("NDef");
        if (r.dept_desc == kSpace) r.dept_desc = QStringLiteral("NDefined");
        if (r.sup_id == kSpace) r.sup_id = QStringLiteral("zVo");
        if (r.sup_name == kSpace) r.sup_name = supplier_.name;
        if (r.email == kSpace) r.email = supplier_.email;
        return {};
    }
    DbCursor department;
    bool deptFound = false;
    if (DbError e = conn.Query(DepartmentStatement(), {r.department}, department)) {
        if (fail(e)) return passed;
        fail(e);
    } else {
        DbError next;
        deptFound = department.Next(&next);
        if (next && fail(next)) return passed;
    }
    if (!deptFound) {
        r.ESDTest2 = kSpace;
        r.dept_desc = QStringLiteral("NDef");
        return {};
    }

    if (const auto v = readText(department, QStringLiteral("ESDTesting")); v.Ok()) r.ESDTest2 = v.value;
    else if (fail(v.error)) return passed;
    if (!readLimits(department, {{"WSLo", &EmployeeRecord::WSLo}, {"WSHi", &EmployeeRecord::WSHi},
                                 {"SHLo", &EmployeeRecord::SHLo}, {"SHHi", &EmployeeRecord::SHHi}}))
        return passed;
    if (r.dept_desc.trimmed().isEmpty()) {
        if (const auto v = readText(department, QStringLiteral("dept_desc")); v.Ok()) r.dept_desc = v.value;
        else if (fail(v.error)) return passed;
    }
    if (r.sup_id.trimmed().isEmpty()) {
        // Older department tables have dept_sup only; a missing column is
        // skipped, and a blank sup_id does not wipe out dept_sup.
        if (const auto v = readText(department, QStringLiteral("dept_sup")); v.Ok()) r.sup_id = v.value;
        if (const auto v = readText(department, QStringLiteral("sup_id")); v.Ok() && !v.value.trimmed().isEmpty())
            r.sup_id = v.value;
    }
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

DbError EmployeeLookup::LoadDefaultLimits() {
    DbConnection& conn = db_.Connection();
    DbCursor cursor;
    if (DbError e = conn.Query(DefaultLimitsStatement(conn.ConnectionString()), {}, cursor)) return e;
    DbError e;
    if (!cursor.Next(&e)) {
        if (e) return e;
        defaults_ = DefaultLimits{};
        defaults_.ESDTest1.clear();
        return {};
    }
    struct Limit { const char* column; double DefaultLimits::*field; };
    static constexpr Limit kLimits[] = {{"WSLO", &DefaultLimits::WSLo}, {"WSHI", &DefaultLimits::WSHi},
                                        {"SHLO", &DefaultLimits::SHLo}, {"SHHI", &DefaultLimits::SHHi}};
    for (const Limit& l : kLimits) {
        const auto v = readRequired(cursor, QString::fromLatin1(l.column));
        if (!v.Ok()) return v.error;
        const std::optional<double> d = NumberOf(v.value);
        if (!d) return DbError::TypeMismatch(QString::fromLatin1(l.column));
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
        return {QStringLiteral("NOCARD"), {}};
    }
    const auto v = readRequired(cursor, QStringLiteral("card_no"));
    if (!v.Ok()) return {{}, v.error};
    return {v.value.toString(), {}};
}

}  // namespace kelvane
