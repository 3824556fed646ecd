/*
 * Turns the query of a request into checked values, or into a one-line reason for refusing it.
 * ParseTestFilter starts with ParseDayRange and then reads the remaining fields in turn; the first
 * bad one ends the parse. A missing or blank field is no error and leaves its default. Today is
 * passed in, so the result depends on the arguments alone.
 */
#include "web/params.h"

#include <QRegularExpression>

namespace kelvane::web {
namespace {

// The pattern fixes the form, and isValid then refuses days that do not exist, such as 2023-02-30.
std::optional<QDate> isoDate(const QString& text) {
    static const QRegularExpression shape(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}$)"));
    if (!shape.match(text).hasMatch()) return std::nullopt;
    const QDate d = QDate::fromString(text, Qt::ISODate);
    if (!d.isValid()) return std::nullopt;
    return d;
}

// A whole number from 0 to max, or nothing.
std::optional<int> count(const QString& text, int max) {
    // At most nine digits, so the largest value, 999999999, fits an int and toInt cannot overflow.
    // Signs and empty text do not match.
    static const QRegularExpression digits(QStringLiteral(R"(^\d{1,9}$)"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    const int n = text.toInt();
    if (n > max) return std::nullopt;
    return n;
}

}  // namespace

// A missing key gives an empty string, so it cannot be told from an empty value.
QString QueryValue(const QUrlQuery& query, const QString& key) {
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

Parsed<DayRange> ParseDayRange(const QUrlQuery& query, const QDate& today, int defaultDays) {
    const QString fromText = QueryValue(query, QStringLiteral("from")).trimmed();
    const QString toText = QueryValue(query, QStringLiteral("to")).trimmed();
    DayRange r;
    // The end is settled first, because a missing start is counted back from it.
    if (toText.isEmpty()) {
        r.to = today;
    } else if (auto d = isoDate(toText)) {
        r.to = *d;
    } else {
        return {{}, QStringLiteral("to is not a date of the form YYYY-MM-DD: \"%1\"").arg(toText.left(40))};
    }
    if (fromText.isEmpty()) {
        // Both ends count, hence the 1: with 31 days, an end of 2023-03-31 gives a start of
        // 2023-03-01.
        r.from = r.to.addDays(1 - defaultDays);
    } else if (auto d = isoDate(fromText)) {
        r.from = *d;
    } else {
        return {{}, QStringLiteral("from is not a date of the form YYYY-MM-DD: \"%1\"").arg(fromText.left(40))};
    }
    if (r.to < r.from) return {{}, QStringLiteral("to (%1) is before from (%2)").arg(r.to.toString(Qt::ISODate),
                                                                                        r.from.toString(Qt::ISODate))};
    if (r.Days() > kMaxDays)
        return {{}, QStringLiteral("the range spans %1 days; at most %2 are allowed").arg(r.Days()).arg(kMaxDays)};
    return {r, {}};
}

Parsed<TestFilter> ParseTestFilter(const QUrlQuery& query, const QDate& today) {
    TestFilter f;
    const Parsed<DayRange> range = ParseDayRange(query, today);
    if (!range.Ok()) return {{}, range.error};
    f.range = range.value;
    f.station = QueryValue(query, QStringLiteral("station")).trimmed();
    f.emp = QueryValue(query, QStringLiteral("emp")).trimmed();
    const QString passed = QueryValue(query, QStringLiteral("passed")).trimmed();
    if (passed == QLatin1String("true")) f.passed = true;
    else if (passed == QLatin1String("false")) f.passed = false;
    else if (!passed.isEmpty()) return {{}, QStringLiteral("passed is true or false, not \"%1\"").arg(passed.left(40))};
    const QString limit = QueryValue(query, QStringLiteral("limit")).trimmed();
    if (!limit.isEmpty()) {
        const auto n = count(limit, kMaxLimit);
        // A limit of 0 is refused, while an offset of 0 below is the first page.
        if (!n || *n == 0) return {{}, QStringLiteral("limit is a whole number from 1 to %1").arg(kMaxLimit)};
        f.limit = *n;
    }
    const QString offset = QueryValue(query, QStringLiteral("offset")).trimmed();
    if (!offset.isEmpty()) {
        const auto n = count(offset, 100000000);
        if (!n) return {{}, QStringLiteral("offset is a whole number from 0")};
        f.offset = *n;
    }
    return {f, {}};
}

}  // namespace kelvane::web
