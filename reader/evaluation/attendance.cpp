/*
 * Writes one attendance row for a passage, over a connection opened for that call alone. The row's
 * time comes either from the station's test time plus a running millisecond counter, or from the
 * database server's clock when there is no test time. A failed insert is tried once more with a
 * newly advanced counter, which is the only state kept between calls.
 */
#include "reader/evaluation/attendance.h"

#include "common/datetime.h"
#include "common/text.h"
#include "platform/dialect.h"

namespace kelvane {

AttendancePoster::AttendancePoster(AdminSource source, AdminChecks::ErrorBox errorBox)
    : source_(std::move(source)), errorBox_(std::move(errorBox)) {}

// Steps through last digits 0, 3 and 7, the milliseconds a SQL Server datetime can hold without
// rounding: 0, 3, 7, 10, 13. After 997 the sum is 1000, so it starts again at 0.
int AttendancePoster::NextCounter(int counter) {
    const int last = counter % 10;
    counter += last == 3 ? 4 : 3;
    return counter > 999 ? 0 : counter;
}

// The stamp expression lands in three columns. Passing "?" therefore makes eight placeholders, a
// server clock expression leaves five, and the bound values must match in number and order.
QString AttendancePoster::Statement(const QString& timeStampSql) {
    return QStringLiteral(
               "insert into attendancedetail (aspsubscriberid, employeeid, AttendanceDate, AttendanceType, "
               "AttendanceReader, AttendanceReason, AttendanceLocation, cardnumber, updateby, lastmodify, changed, "
               "_updateby, _updateon) values (0, ?, %1, ?, ?, '-', ?, ?, 'TTE', %1, 'No', 'zVo', %1)")
        .arg(timeStampSql);
}

// The stamp goes to the server as a date-time value, so that every engine
// reads it; a text no date parser takes goes as it is, for the server to judge.
QVariant AttendancePoster::stampFrom(const QString& testTime) const {
    // With the counter at 7, a parsed 10:15:20 becomes 10:15:20.007; an unparsed text gets ".007"
    // appended.
    const auto parsed = ParseDateTime(testTime.trimmed());
    if (!parsed) return QString(testTime.trimmed() + QLatin1Char('.') + ZeroPad(counter_, 3));
    return QDateTime(parsed->date(), parsed->time().addMSecs(counter_));
}

DbError AttendancePoster::PostAttendance(const QString& empId, const QString& direction, const QString& station,
                                         const QString& card, const QString& testTime) {
    DbConnection conn;
    // A failed open returns an empty error, so the caller cannot tell it from a posted row; only
    // the error box, if one is set, hears of it.
    if (DbError e = conn.Open(source_.dsn, source_.user, source_.password, source_.baseDirectory)) {
        if (errorBox_) errorBox_(QStringLiteral("MSSQLEMP Talvenore ERR") + e.description);
        return {};
    }
    auto run = [&](const QString& stampSql, const QVariant& stamp) {
        QVariantList values;
        auto add = [&](const QVariant& v) { values << v; };
        // Only a "?" stamp is bound, once for each of its three columns; a clock expression is
        // already part of the statement.
        const bool bound = stampSql == QLatin1String("?");
        add(empId);
        if (bound) add(stamp);
        add(direction);
        add(station.left(3));
        add(station);
        add(card);
        if (bound) add(stamp);
        if (bound) add(stamp);
        return conn.Execute(Statement(stampSql), values);
    };

    DbError first;
    if (!testTime.isEmpty()) {
        advance();
        first = run(QStringLiteral("?"), stampFrom(testTime));
    } else {
        // The clock expression follows the dialect of the data source, with getdate() for whatever
        // is neither SQLite nor MySQL.
        const QString cs = source_.dsn;
        const QString now = DialectIsSqlite(cs)  ? QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')")
                            : DialectIsMySql(cs) ? QStringLiteral("sysdate(3)")
                                                 : QStringLiteral("getdate()");
        first = run(now, {});
    }
    if (!first) return {};
    // One retry with the next stamp: two passages may have met on the same one.
    advance();
    // Without a test time the retry leaves the server's clock for this machine's, cut to whole
    // seconds before the counter is added. The first error is dropped and the second try's result
    // returned.
    const QString base = testTime.isEmpty() ? FormatDateTime(Now(), u"dd-mmm-yyyy HH:MM:SS") : testTime;
    return run(QStringLiteral("?"), stampFrom(base));
}

}  // namespace kelvane
