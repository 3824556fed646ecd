#pragma once

#include "common/dailylog.h"
#include "platform/database.h"
#include "reader/evaluation/shareddatabase.h"

#include <vector>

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

// What a failed query or read of the employee's or the department's row
// leads to.
enum class LookupFailures {
    // The first failure ends the lookup and goes to the caller; the slot
    // keeps what was read until then, and a failed employee query leaves it
    // not found.
    PassToCaller,
    // The slot takes the error state ("ERROR SCAN CARD"), the lookup-error
    // log a line, and the lookup goes on: once a step has failed the
    // employee's result set is gone, and each later read of it fails and
    // logs too.
    ErrorState,
};

// What differs between the builds' look-ups.
struct LookupOptions {
    bool inactiveFilter = false;    // rows with status "INACTIVE" are not found
    bool qanTable = false;          // a connection string naming ESDMSSQLQAN reads employeeqan
    LookupFailures failures = LookupFailures::PassToCaller;
};

// Card look-ups on the shared connection, one record per panel slot.
class EmployeeLookup {
public:
    // One record per panel slot, 0 .. slotCount - 1.
    EmployeeLookup(SharedDatabase& db, DailyLogs& logs, Supplier supplier, LookupOptions options, int slotCount);

    // Fills the slot's record. Lookup failures are handled by the options'
    // policy; what comes back is a failure that passes to the caller: the
    // first failure by PassToCaller, and by either policy a slot out of
    // range, or a department's sup_name or sup_email that cannot be read.
    DbError FindEmployee(const QString& card, int slot);
    DbError LoadDefaultLimits();
    DbOutcome<QString> GetCardNoOfEmployee(const QString& empId);

    int Slots() const { return int(records_.size()); }
    bool ValidSlot(int slot) const { return slot >= 0 && slot < Slots(); }
    const EmployeeRecord& Record(int slot) const { return records_.at(size_t(slot)); }
    EmployeeRecord& Record(int slot) { return records_.at(size_t(slot)); }
    const DefaultLimits& Defaults() const { return defaults_; }

    // Statement texts, with "?" where a value is bound.
    QString EmployeeStatement(const QString& connectionString) const;
    QString DefaultLimitsStatement(const QString& connectionString) const;
    static QString DepartmentStatement();
    static QString CardOfEmployeeStatement();

private:
    class Attempt;  // one card's lookup into one slot
    // The employee's row; false when the lookup ends without a department.
    bool employeeStep(Attempt& a);
    // The department's row, for what the employee's left blank.
    DbError departmentStep(Attempt& a);

    SharedDatabase& db_;
    DailyLogs& logs_;
    Supplier supplier_;
    LookupOptions options_;
    std::vector<EmployeeRecord> records_;
    DefaultLimits defaults_;
};

}  // namespace kelvane
