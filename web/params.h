#pragma once

#include <QDate>
#include <QString>
#include <QUrlQuery>

#include <optional>

namespace kelvane::web {

// A range of whole local days, both ends included.
struct DayRange {
    QDate from;
    QDate to;
    int Days() const { return int(from.daysTo(to)) + 1; }
};

// Which rows of the test log, and which page of them.
struct TestFilter {
    DayRange range;
    QString station;  // a station's name; empty: every station
    QString emp;      // an employee id or a card number; empty: everyone
    QString empId;    // an employee id only (the employee page)
    std::optional<bool> passed;
    int limit = 100;
    int offset = 0;
};

// A value read from a request, or the one-line reason it was refused.
template <typename T>
struct Parsed {
    T value{};
    QString error;
    bool Ok() const { return error.isEmpty(); }
};

inline constexpr int kMaxDays = 366;
inline constexpr int kMaxLimit = 1000;
inline constexpr int kDefaultLimit = 100;
// Without from, a range ends with to (default today) and spans this many days.
inline constexpr int kDefaultDays = 31;

// from and to as YYYY-MM-DD: to before from, or more than kMaxDays days, is
// refused. A missing to is today; a missing from starts the default span.
Parsed<DayRange> ParseDayRange(const QUrlQuery& query, const QDate& today, int defaultDays = kDefaultDays);
// The range and from, to, station, emp, passed=true|false, limit, offset.
Parsed<TestFilter> ParseTestFilter(const QUrlQuery& query, const QDate& today);

// The query's text for a key, decoded.
QString QueryValue(const QUrlQuery& query, const QString& key);

}  // namespace kelvane::web
