#pragma once

#include "reader/evaluation/siterules.h"

namespace kelvane {

// Each accepted passage as a row of attendancedetail (the site's time clock).
class AttendancePoster {
public:
    AttendancePoster(AdminSource source, AdminChecks::ErrorBox errorBox);

    // testTime: as the station stored it ("dd-mmm-yyyy HH:MM:SS"), or empty.
    // A connection that cannot be opened is reported in the error box and
    // nothing is posted; a statement that fails twice comes back.
    DbError PostAttendance(const QString& empId, const QString& direction, const QString& station,
                           const QString& card, const QString& testTime);

    // Milliseconds put on stamps built from a test time: 003, 007, 010, ...
    int Counter() const { return counter_; }
    static int NextCounter(int counter);
    static QString Statement(const QString& timeStampSql);

private:
    void advance() { counter_ = NextCounter(counter_); }
    QVariant stampFrom(const QString& testTime) const;

    AdminSource source_;
    AdminChecks::ErrorBox errorBox_;
    qint16 counter_ = 0;
};

}  // namespace kelvane
