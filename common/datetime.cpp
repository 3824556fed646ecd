/*
 * Supplies the wall clock and the steady clock, and converts date-times to and from day numbers
 * and text. Now and SteadyMs ask a replacement source first and the system only when none is set.
 * FormatDateTime splits its pattern into tokens and writes them in turn, while ParseDateTime tries
 * three fixed layouts. The two sources are shared by all threads without a lock, so they must not
 * be set while another thread may read them.
 */
#include "common/datetime.h"

#include <ctime>

#include <QRegularExpression>

#include <array>
#include <cmath>
#include <limits>

namespace kelvane {
namespace {

// A static inside the function is built at first use, so the clock also works when called while
// other globals are still being set up.
ClockSource& clockSource() {
    static ClockSource source;
    return source;
}

constexpr std::array<const char*, 12> kMonthAbbreviations = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Monday comes first because QDate::dayOfWeek counts from 1 for Monday; the caller subtracts 1.
constexpr std::array<const char*, 7> kDayAbbreviations = {"Mon", "Tue", "Wed", "Thu",
                                                          "Fri", "Sat", "Sun"};

// Day 0 of the day numbers; 1 January 1900 is therefore day 2.
const QDate kDayZero(1899, 12, 30);

DateTime truncateToSeconds(const DateTime& value) {
    QTime t = value.time();
    return QDateTime(value.date(), QTime(t.hour(), t.minute(), t.second()));
}

// Appends value, zero-padded to width. Written in place: a display formats
// a time with every verdict, and a string per field is most of that work.
void appendDigits(QString& out, int value, int width) {
    if (value < 0) {
        out += QString::number(value).rightJustified(width, QLatin1Char('0'));
        return;
    }
    char text[16];
    // Digits are laid down from the end of the buffer, lowest first, and n counts them. The do
    // loop gives 0 one digit. 7 at width 2 becomes "07", and 12 at width 1 stays "12", since width
    // never cuts.
    int n = 0;
    do {
        text[sizeof text - 1 - n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int pad = width - n; pad > 0; --pad) out += QLatin1Char('0');
    out += QLatin1StringView(text + sizeof text - n, n);
}

// The literal is a view, so the pattern's text must outlive the tokens.
struct Token {
    QChar letter;  // lower case field letter, or null for a literal
    int length = 0;
    QStringView literal;  // within the pattern
};

bool fieldLetter(QChar c) { return c == u'y' || c == u'm' || c == u'd' || c == u'h' || c == u's' || c == u'n'; }

// "hh:mm" becomes h of length 2, the literal ":", and m of length 2. There is no escape, so a
// field letter cannot be used as plain text in a pattern.
std::vector<Token> tokenize(QStringView pattern) {
    std::vector<Token> tokens;
    tokens.reserve(size_t(pattern.size()));
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i].toLower();
        qsizetype j = i + 1;
        if (fieldLetter(c)) {
            while (j < pattern.size() && pattern[j].toLower() == c) ++j;
            tokens.push_back({c, int(j - i), {}});
        } else {
            while (j < pattern.size() && !fieldLetter(pattern[j].toLower())) ++j;
            tokens.push_back({QChar(), 0, pattern.sliced(i, j - i)});
        }
        i = j;
    }
    return tokens;
}

// The field token before or after index i, skipping literals.
const Token* neighbour(const std::vector<Token>& tokens, size_t i, int step) {
    // The index is signed so that stepping back from 0 gives -1 and ends the loop.
    for (long k = long(i) + step; k >= 0 && k < long(tokens.size()); k += step)
        if (!tokens[size_t(k)].letter.isNull()) return &tokens[size_t(k)];
    return nullptr;
}

}  // namespace

DateTime Now() {
    const auto& source = clockSource();
    // A replacement source is asked at every call and bypasses the cache, so a test sees its new
    // time at once.
    if (source) return truncateToSeconds(source());
    // Local time costs a look at the zone file, twice; the reader asks many
    // times a second and the answer only changes with the second.
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    // The cache is kept per thread and so needs no lock.
    thread_local DateTime local;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    // Rounds down before 1970 too: -1 ms belongs to second -1. Plain division would give 0 and
    // make the seconds on both sides of the epoch share one cache entry.
    const qint64 s = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (s != second) {
        local = truncateToSeconds(QDateTime::fromMSecsSinceEpoch(ms));
        second = s;
    }
    return local;
}

void SetClockSource(ClockSource source) { clockSource() = std::move(source); }

namespace {

SteadySource& steadySource() {
    static SteadySource source;
    return source;
}

}  // namespace

qint64 SteadyMs() {
    if (const auto& source = steadySource()) return source();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void SetSteadySource(SteadySource source) { steadySource() = std::move(source); }

qint64 SecondsSince(qint64 stamp) {
    // Subtracting kNever would overflow. The answer is divided by 1000 so that a caller can turn
    // it back into milliseconds without overflow.
    if (stamp == kNever) return std::numeric_limits<qint64>::max() / 1000;
    return (SteadyMs() - stamp) / 1000;
}

DateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// Before day 0 the fraction is taken away, not added: 29 December 1899 06:00 is day -1 and a
// quarter, written -1.25. FromDays reads the fraction by its size alone and gets 06:00 back.
double ToDays(const DateTime& value) {
    const qint64 whole = kDayZero.daysTo(value.date());
    const QTime t = value.time();
    const double fraction = (t.hour() * 3600 + t.minute() * 60 + t.second()) / 86400.0;
    return whole >= 0 ? double(whole) + fraction : double(whole) - fraction;
}

DateTime FromDays(double days) {
    // NaN, infinity and far-off values give an invalid DateTime, which also keeps the conversions
    // to integers below in range.
    if (!std::isfinite(days) || std::fabs(days) > 3'000'000.0) return {};
    const double whole = std::trunc(days);
    // Rounded, not cut, because most times of day have no exact fraction in a double and could
    // come out a second short.
    qint64 seconds = std::llround(std::fabs(days - whole) * 86400.0);
    qint64 dayNumber = qint64(whole);
    // For 1.999999 the fraction gives 86399.91 s, rounded to 86400, so the result is day 2 at
    // 00:00. Without the carry, addSecs would wrap to 00:00 of day 1.
    if (seconds >= 86400) {  // rounding reached midnight
        seconds -= 86400;
        dayNumber += days < 0 ? -1 : 1;
    }
    return QDateTime(kDayZero.addDays(dayNumber), QTime(0, 0).addSecs(int(seconds)));
}

QString FormatDateTime(const DateTime& value, QStringView pattern) {
    // An invalid value gives an empty string, whatever the pattern holds.
    if (!value.isValid()) return {};
    const QDate date = value.date();
    const QTime time = value.time();
    const auto tokens = tokenize(pattern);
    QString out;
    out.reserve(pattern.size() + 16);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& tok = tokens[i];
        const int n = tok.length;
        switch (tok.letter.unicode()) {
        // A literal token has a null letter, whose code is 0.
        case 0:
            out += tok.literal;
            break;
        case u'y':
            // 2026 is "26" for one or two letters and "2026" for three or more.
            if (n <= 2) appendDigits(out, date.year() % 100, 2);
            else appendDigits(out, date.year(), 4);
            break;
        case u'd':
            // The run length is the width: the 5th is "5" for d and "05" for dd. Longer runs give
            // the day abbreviation.
            if (n <= 2) appendDigits(out, date.day(), n);
            else out += QLatin1String(kDayAbbreviations[size_t(date.dayOfWeek() - 1)]);
            break;
        case u'h':
            appendDigits(out, time.hour(), n >= 2 ? 2 : 1);
            break;
        case u's':
            appendDigits(out, time.second(), n >= 2 ? 2 : 1);
            break;
        // n is minutes wherever it stands, with no look at its neighbours.
        case u'n':
            appendDigits(out, time.minute(), n >= 2 ? 2 : 1);
            break;
        case u'm': {
            // Literals are skipped in this search, so the colon in "HH:MM" does not hide the hour.
            // In "yyyy-mm-dd HH:MM:SS" the first pair stands between y and d and is the month; the
            // second follows h and is minutes.
            const Token* before = neighbour(tokens, i, -1);
            const Token* after = neighbour(tokens, i, +1);
            const bool minutes = n <= 2 && ((before && before->letter == u'h') ||
                                            (after && after->letter == u's'));
            if (minutes) appendDigits(out, time.minute(), n);
            else if (n <= 2) appendDigits(out, date.month(), n);
            else if (n == 3) out += QLatin1String(kMonthAbbreviations[size_t(date.month() - 1)]);
            else out += QLatin1String(kMonthNames[size_t(date.month() - 1)]);
            break;
        }
        }
    }
    return out;
}

std::optional<DateTime> ParseDateTime(QStringView text) {
    // In all three date layouts \2 demands the first separator again, so 2026-12/13 is refused.
    // The expressions are static to be compiled once.
    static const QRegularExpression yearFirst(
        QStringLiteral(R"(^(\d{4})([-/])(\d{1,2})\2(\d{1,2})(?:\s+(.*))?$)"));
    static const QRegularExpression namedMonth(
        QStringLiteral(R"(^(\d{1,2})([-/ ])([A-Za-z]{3})\2(\d{4})(?:\s+(.*))?$)"));
    static const QRegularExpression dayFirst(
        QStringLiteral(R"(^(\d{1,2})([-/])(\d{1,2})\2(\d{4})(?:\s+(.*))?$)"));
    static const QRegularExpression timePart(QStringLiteral(R"(^(\d{1,2}):(\d{2})(?::(\d{2}))?$)"));

    const QString input = text.trimmed().toString();
    int year = 0, month = 0, day = 0;
    QString rest;
    if (auto m = yearFirst.match(input); m.hasMatch()) {
        year = m.captured(1).toInt();
        month = m.captured(3).toInt();
        day = m.captured(4).toInt();
        rest = m.captured(5);
    } else if (auto m = namedMonth.match(input); m.hasMatch()) {
        day = m.captured(1).toInt();
        const QString name = m.captured(3);
        // An unknown name leaves month at 0, which makes the date invalid and is refused below.
        for (size_t k = 0; k < kMonthAbbreviations.size(); ++k)
            if (name.compare(QLatin1String(kMonthAbbreviations[k]), Qt::CaseInsensitive) == 0)
                month = int(k) + 1;
        year = m.captured(4).toInt();
        rest = m.captured(5);
    } else if (auto m = dayFirst.match(input); m.hasMatch()) {
        // 03/04/2026 is read as 3 April.
        day = m.captured(1).toInt();
        month = m.captured(3).toInt();
        year = m.captured(4).toInt();
        rest = m.captured(5);
    } else {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    if (!date.isValid()) return std::nullopt;

    // A date alone means midnight.
    QTime time(0, 0);
    if (!rest.isEmpty()) {
        const auto m = timePart.match(rest);
        if (!m.hasMatch()) return std::nullopt;
        // Without seconds the third capture is empty and toInt gives 0, so 8:05 becomes 08:05:00.
        time = QTime(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        // QDateTime would take midnight for an invalid time, so 25:00 is refused before one is
        // built.
        if (!time.isValid()) return std::nullopt;
    }
    // A wall-clock time that the clocks skipped when they went forward does
    // not exist either. Qt 6.4 makes it an invalid value, Qt 6.8 moves it
    // past the gap: either way it does not read back as what was written.
    const DateTime result(date, time);
    if (!result.isValid() || result.date() != date || result.time() != time) return std::nullopt;
    return result;
}

}  // namespace kelvane
