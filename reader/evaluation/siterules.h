#pragma once

#include "platform/database.h"
#include "reader/evaluation/shareddatabase.h"

#include <functional>

namespace kelvane {

inline const QString kTalvenore = QStringLiteral("TALVENORE");
inline const QString kTremonda = QStringLiteral("TREMONDA");
inline const QString kVolanpg = QStringLiteral("VOLANPG");

// Exit stations are listed in turnstilelist with function "EXIT" (any case).
DbOutcome<bool> IsExitStation(SharedDatabase& db, const QString& station);
QString ExitStationStatement();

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
