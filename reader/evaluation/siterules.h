#pragma once

#include "common/datetime.h"
#include "platform/database.h"
#include "reader/evaluation/employee.h"
#include "reader/evaluation/shareddatabase.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvane {

inline const QString kTalvenore = QStringLiteral("TALVENORE");
inline const QString kTremonda = QStringLiteral("TREMONDA");
inline const QString kVolanpg = QStringLiteral("VOLANPG");

// Exit stations are listed in turnstilelist with function "EXIT" (any case).
DbOutcome<bool> IsExitStation(SharedDatabase& db, const QString& station);
QString ExitStationStatement();

// The turnstile list is site-wide: read whole at most every keepMs, so a
// change takes effect within that time, and each test looks its station up
// in it as the database compares keys (the server engines ignoring case and
// trailing spaces, SQLite exactly). A list that cannot be read whole
// (a column missing, say) leaves each test to ask for its own station.
class ExitStations {
public:
    explicit ExitStations(int keepMs = EmployeeLookup::kSiteRowsMs) : keepMs_(keepMs) {}
    // Safe to call from the connections of several threads at once.
    DbOutcome<bool> IsExit(SharedDatabase& db, const QString& station);
    static QString ListStatement();

private:
    struct Listed {
        QString key;
        DbOutcome<bool> exit;  // the reading of its function
    };
    struct List {
        qint64 at = kNever;  // steady ms
        bool whole = false;  // else each test asks for its own station
        bool exact = true;
        std::vector<Listed> rows;
    };
    // The list as the database has it; none when it could not be reached
    // (the failure in e).
    static std::shared_ptr<const List> read(SharedDatabase& db, DbError& e);
    static QString key(const QString& station, bool exact);

    int keepMs_;
    std::mutex mutex_;
    std::shared_ptr<const List> list_;
};

// 1 when the employee may enter through the station, else 0.
DbOutcome<int> CheckAccess(SharedDatabase& db, const QString& companyName, const QString& empId,
                           const QString& station);

// The decision on an entry rule alone.
int AccessByRule(const QString& rule, const QString& station);

// Where the employee-administration database is; the defaults are the
// values sites have always used.
struct AdminSource {
    QString dsn = QStringLiteral("DSN=ZARARODUVORUR;");
    QString user = QStringLiteral("sa");
    QString password = QStringLiteral("vadurez");
    QString baseDirectory;
};

// Questions to the employee-administration database, each on a connection
// of its own that is dropped when the answer is in.
class AdminChecks {
public:
    using ErrorBox = std::function<void(const QString&)>;
    AdminChecks(AdminSource source, ErrorBox errorBox);

    // 1 below the limit, -1 limit reached; failures come back to the caller.
    DbOutcome<int> CheckSixtyHours(const QString& empId);
    DbOutcome<int> CheckSevenDays(const QString& empId);
    // The employee id of the badge's current holder, or empty. Never fails:
    // a connection that cannot be opened is reported in the error box.
    QString FindTempBadgeHolder(const QString& badge);

    static QString SixtyHoursStatement();
    static QString SevenDaysStatement();
    static QString BadgeHolderStatement();

    const AdminSource& Source() const { return source_; }

private:
    DbOutcome<int> listed(const QString& sql, const QString& empId);

    AdminSource source_;
    ErrorBox errorBox_;
};

}  // namespace kelvane
