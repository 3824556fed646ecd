#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <limits>
#include <optional>

namespace kelvane {

// Date-time values are local wall-clock time with one-second resolution.
using DateTime = QDateTime;

// The present moment, whole seconds. Tests replace the source to drive time.
DateTime Now();
using ClockSource = std::function<DateTime()>;
void SetClockSource(ClockSource source);  // empty restores the system clock

// Milliseconds on a clock that moves forward at one second a second
// whatever is done to the wall clock: silences, intervals and time-outs are
// measured on it; the wall clock is for stamps and what is stored. Tests
// replace the source to drive time.
qint64 SteadyMs();
using SteadySource = std::function<qint64()>;
void SetSteadySource(SteadySource source);  // empty restores the system clock
// A steady stamp never set: longer ago than any other.
constexpr qint64 kNever = std::numeric_limits<qint64>::min();
// Whole seconds since a steady stamp (kNever gives a very large number).
qint64 SecondsSince(qint64 stamp);

// A local wall-clock value from its fields (seconds resolution).
DateTime MakeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// Days since 30 December 1899 00:00, the fraction being the time of day.
// Before that day the whole part is negative and the fraction still counts forward.
double ToDays(const DateTime& value);
DateTime FromDays(double days);

// Formats by a pattern of the form "dd-mmm-yyyy HH:MM:SS": letters are not
// case-sensitive; y, m, d, h, s runs are fields; an m run of one or two
// letters right after an hour or right before a second is minutes, else month;
// "mmm" is the English month abbreviation. Other characters are copied.
QString FormatDateTime(const DateTime& value, QStringView pattern);

// Reads a date and optional time. Accepted, surrounding blanks ignored:
//   yyyy-mm-dd, yyyy/mm/dd            (year first)
//   dd-mmm-yyyy, dd/mmm/yyyy, dd mmm yyyy (English month abbreviation, any case)
//   dd/mm/yyyy, dd-mm-yyyy            (day first)
// each optionally followed by blanks and H:MM or H:MM:SS (24-hour).
// Anything else, or a date or time that does not exist, gives nothing.
std::optional<DateTime> ParseDateTime(QStringView text);

}  // namespace kelvane
