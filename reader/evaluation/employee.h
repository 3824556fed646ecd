#pragma once

#include "common/dailylog.h"
#include "common/datetime.h"
#include "platform/database.h"
#include "reader/evaluation/shareddatabase.h"

#include <memory>
#include <mutex>
#include <optional>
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

// The DEFAULT row as last read, shared by the lookups of one reader so
// that it is read once for all of them.
class KeptDefaults {
public:
    struct Reading {
        DefaultLimits limits;
        DbError outcome;
        qint64 at = kNever;  // steady ms
    };
    // The last reading, if it is less than ms old.
    std::optional<Reading> Fresh(int ms) const;
    void Keep(const Reading& reading);

private:
    mutable std::mutex mutex_;
    Reading last_;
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
    //
    // As a test's first question (nothing asked of the database before it
    // in the test), an employee statement that cannot reach the database
    // ends the lookup at once, with no log line: the caller ends the test.
    DbError FindEmployee(const QString& card, int slot, bool firstQuestion = false);
    // The first question of the last FindEmployee went unanswered.
    const DbError& Unanswered() const { return unanswered_; }

    // The DEFAULT row is site-wide and read at most every kSiteRowsMs: a
    // change to it takes effect within that time. asked tells whether the
    // database was asked this time. The outcome of the last reading comes
    // back while it is kept, a failure to reach the database is not kept.
    DbError LoadDefaultLimits(bool* asked = nullptr);
    static constexpr int kSiteRowsMs = 4000;
    void SetSiteRowsMs(int ms) { siteRowsMs_ = ms; }
    void ShareDefaults(std::shared_ptr<KeptDefaults> kept) { kept_ = std::move(kept); }
    DbOutcome<QString> GetCardNoOfEmployee(const QString& empId);

    int Slots() const { return int(records_.size()); }
    bool ValidSlot(int slot) const { return slot >= 0 && slot < Slots(); }
    const EmployeeRecord& Record(int slot) const { return records_.at(size_t(slot)); }
    EmployeeRecord& Record(int slot) { return records_.at(size_t(slot)); }
    const DefaultLimits& Defaults() const { return defaults_; }

    // Statement texts, with "?" where a value is bound.
    // The employee's may bring the server's clock along as a column.
    QString EmployeeStatement(const QString& connectionString, const QString& clock = {}) const;
    QString DefaultLimitsStatement(const QString& connectionString) const;
    static QString DepartmentStatement();
    static QString CardOfEmployeeStatement();

private:
    class Attempt;  // one card's lookup into one slot
    // The employee's row; false when the lookup ends without a department.
    bool employeeStep(Attempt& a, const DbError& queried);
    // The department's row, for what the employee's left blank.
    DbError departmentStep(Attempt& a);

    SharedDatabase& db_;
    DailyLogs& logs_;
    Supplier supplier_;
    LookupOptions options_;
    std::vector<EmployeeRecord> records_;
    DbError loadDefaultLimits();

    DefaultLimits defaults_;
    int siteRowsMs_ = kSiteRowsMs;
    std::shared_ptr<KeptDefaults> kept_ = std::make_shared<KeptDefaults>();
    DbError unanswered_;
};

}  // namespace kelvane
