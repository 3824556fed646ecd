#pragma once

#include "common/dailylog.h"
#include "platform/database.h"
#include "reader/evaluation/shareddatabase.h"

#include <array>

namespace kelvane {

// The employee found for a slot's last card, with department data.
struct EmployeeRecord {
    QString emp_id, emp_name, jobtitle, shift, department, dept_desc, sup_id, sup_name, email;
    QString ESDTest1;  // employee's own test code
    QString ESDTest2;  // department's test code
    double WSLO1 = 0, WSHI1 = 0, SHLO1 = 0, SHHI1 = 0;  // employee limits
    double WSLo = 0, WSHi = 0, SHLo = 0, SHHi = 0;      // department limits

    bool operator==(const EmployeeRecord&) const = default;
};

inline const QString kNotFoundId = QStringLiteral("NotFound");
inline const QString kNotInDatabase = QStringLiteral("Not IN DATABASE");
inline const QString kErrorScanCard = QStringLiteral("ERROR SCAN CARD");

struct DefaultLimits {
    double WSLo = 0.75, WSHi = 10, SHLo = 0.75, SHHi = 35;
    QString ESDTest1;
    bool operator==(const DefaultLimits&) const = default;
};

struct Supplier {
    QString name;
    QString email;
};

// Card look-ups on the shared connection, one record per panel slot.
class EmployeeLookup {
public:
    static constexpr int kSlots = 101;

    EmployeeLookup(SharedDatabase& db, DailyLogs& logs, Supplier supplier);

    // Fills the slot's record. Lookup failures are handled here (error and
    // not-found states, lookup-error log); what comes back is a failure that
    // passes to the caller: a slot out of range, or a department's
    // sup_name or sup_email that cannot be read.
    DbError FindEmployee(const QString& card, int slot);
    DbError LoadDefaultLimits();
    DbOutcome<QString> GetCardNoOfEmployee(const QString& empId);

    const EmployeeRecord& Record(int slot) const { return records_.at(size_t(slot)); }
    EmployeeRecord& Record(int slot) { return records_.at(size_t(slot)); }
    const DefaultLimits& Defaults() const { return defaults_; }

    // Statement texts, with "?" where a value is bound.
    static QString EmployeeStatement(const QString& connectionString);
    static QString DefaultLimitsStatement(const QString& connectionString);
    static QString DepartmentStatement();
    static QString CardOfEmployeeStatement();

private:
    void setErrorState(EmployeeRecord& r, const QString& card);

    SharedDatabase& db_;
    DailyLogs& logs_;
    Supplier supplier_;
    std::array<EmployeeRecord, kSlots> records_;
    DefaultLimits defaults_;
};

}  // namespace kelvane
