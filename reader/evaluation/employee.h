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

// What differs between the builds' look-ups.
struct LookupOptions {
    bool inactiveFilter = false;    // rows with status "INACTIVE" are not found
    bool qanTable = false;          // a connection string naming ESDMSSQLQAN reads employeeqan
    // The error state ("ERROR SCAN CARD") and the lookup-error log. Without
    // it a failure goes to the caller, and a failed employee query leaves
    // the slot not found.
    bool ownErrorHandling = false;
};

// Card look-ups on the shared connection, one record per panel slot.
class EmployeeLookup {
public:
    // One record per panel slot, 0 .. slotCount - 1.
    EmployeeLookup(SharedDatabase& db, DailyLogs& logs, Supplier supplier, LookupOptions options, int slotCount);

    // Fills the slot's record. Lookup failures are handled here (error and
    // not-found states, lookup-error log); what comes back is a failure that
    // passes to the caller: a slot out of range, or a department's
    // sup_name or sup_email that cannot be read.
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
    void setErrorState(EmployeeRecord& r, const QString& card);

    SharedDatabase& db_;
    DailyLogs& logs_;
    Supplier supplier_;
    LookupOptions options_;
    std::vector<EmployeeRecord> records_;
    DefaultLimits defaults_;
};

}  // namespace kelvane
