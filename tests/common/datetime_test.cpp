/*
 * Checks three conversions of date and time: to text by pattern, to and from a day number, and
 * from text. The parsing tests format their result again, so they depend on FormatDateTime being
 * right. Two tests change state of the whole process, the default locale and the TZ variable, and
 * put something back before they end so that later tests do not inherit it.
 */
#include "common/datetime.h"

#include <QLocale>

#include <ctime>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {

struct FormatCase {
    const char* pattern;
    const char* expected;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, FormatsFixedValue) {
    // The fields differ from one another, so a mix-up shows: month 03, minute 07. The patterns
    // need this because letter case does not tell the two apart. In "yymmddHHMMSS" the first pair
    // is the month and the pair after the hours is the minutes, giving 260305140709.
    const DateTime value = MakeDateTime(2026, 3, 5, 14, 7, 9);
    EXPECT_EQ(FormatDateTime(value, QString::fromLatin1(GetParam().pattern)),
              QString::fromLatin1(GetParam().expected));
}

// Every pattern the programs write.
INSTANTIATE_TEST_SUITE_P(Patterns, FormatTest, ::testing::Values(
    FormatCase{"dd-mmm-yyyy HH:MM:SS", "05-Mar-2026 14:07:09"},
    FormatCase{"dd-mmm-yyyy hh:mm:ss", "05-Mar-2026 14:07:09"},
    FormatCase{"dd-mmm-yyyy HH:MM:ss", "05-Mar-2026 14:07:09"},
    FormatCase{"yy/mm/dd hh:mm:ss", "26/03/05 14:07:09"},
    FormatCase{"yyyy-mm-dd HH:MM:ss", "2026-03-05 14:07:09"},
    FormatCase{"yymmddHHMMSS", "260305140709"},
    FormatCase{"YYMMDD", "260305"},
    FormatCase{"yyyymmdd", "20260305"},
    FormatCase{"HH:MM:SS dd-mmm-yyyy", "14:07:09 05-Mar-2026"},
    FormatCase{"HH:MM:SS DD-MMM-YYYY", "14:07:09 05-Mar-2026"},
    FormatCase{"dd-MMM-YYYY", "05-Mar-2026"},
    FormatCase{"YYYY-MMM-DD", "2026-Mar-05"},
    FormatCase{"HH:MM:SS", "14:07:09"},
    FormatCase{"yyyy-mm-dd", "2026-03-05"}));

TEST(FormatDateTime, MonthAbbreviationsAreEnglishWhateverTheLocale) {
    // With German names March, May, October and December would come out differently, so a
    // formatter that asks the default locale fails here.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(FormatDateTime(MakeDateTime(2026, m, 1), u"mmm"), QString::fromLatin1(months[m - 1]));
    // The default locale belongs to the process. The checks above are EXPECT, which do not leave
    // the test, so this line is reached even after a failure.
    QLocale::setDefault(QLocale::c());
}

TEST(FormatDateTime, InvalidValueGivesNothing) {
    EXPECT_EQ(FormatDateTime(QDateTime(), u"dd-mmm-yyyy HH:MM:SS"), QString());
}

// Midnight is hour 00, and the two-digit year 2001 keeps its zero.
TEST(FormatDateTime, MidnightAndSingleDigitFields) {
    EXPECT_EQ(FormatDateTime(MakeDateTime(2001, 1, 2, 0, 0, 0), u"yy/mm/dd hh:mm:ss"),
              QStringLiteral("01/01/02 00:00:00"));
    EXPECT_EQ(FormatDateTime(MakeDateTime(2001, 1, 2, 23, 59, 59), u"dd-mmm-yyyy HH:MM:SS"),
              QStringLiteral("02-Jan-2001 23:59:59"));
}

// Day 0 is 30 December 1899 and the fraction is the time of day: 14:07:09 is 50829 of 86400
// seconds. Before day 0 the fraction still counts forward from midnight, so 06:00 on 29 December
// is -1.25, not -0.75.
TEST(Days, KnownValuesAndRoundTrip) {
    struct Case { DateTime value; double days; };
    const Case cases[] = {
        {MakeDateTime(1899, 12, 30), 0.0},
        {MakeDateTime(1900, 1, 1), 2.0},
        {MakeDateTime(1905, 6, 22), 2000.0},
        {MakeDateTime(2018, 3, 5, 14, 7, 9), 43164.0 + 50829.0 / 86400.0},
        {MakeDateTime(1899, 12, 29, 6, 0, 0), -1.25},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ToDays(c.value), c.days) << qPrintable(c.value.toString());
        // The fraction is seldom exact in binary, so the way back has to round to give the same
        // time again.
        EXPECT_EQ(FromDays(c.days), c.value) << c.days;
    }
}

TEST(Days, RoundingToTheNextDay) {
    // This lies about 0.00009 seconds before midnight; rounding has to carry into the date, not
    // just into the time.
    EXPECT_EQ(FromDays(1.0 - 1e-9), MakeDateTime(1899, 12, 31));
    // Neither NaN nor a number far beyond the calendar can be a date, and both must give an
    // invalid value.
    EXPECT_FALSE(FromDays(std::numeric_limits<double>::quiet_NaN()).isValid());
    EXPECT_FALSE(FromDays(1e300).isValid());
}

struct ParseCase {
    const char* text;
    const char* expected;  // "yyyy-mm-dd HH:MM:ss", or nullptr when rejected
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, StoredTestTimes) {
    const auto parsed = ParseDateTime(QString::fromLatin1(GetParam().text));
    if (!GetParam().expected) {
        // The message is built only when the check fails, which means parsed holds a value to
        // print.
        EXPECT_FALSE(parsed.has_value()) << qPrintable(parsed->toString());
        return;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(FormatDateTime(*parsed, u"yyyy-mm-dd HH:MM:ss"), QString::fromLatin1(GetParam().expected));
}

// With slashes and the year last, the day comes first: 05/03/2018 is 5 March. Missing seconds or a
// missing time count as zero, and blanks around the text are ignored. Two-digit years, a T as
// separator and anything behind the time are refused.
INSTANTIATE_TEST_SUITE_P(Forms, ParseTest, ::testing::Values(
    ParseCase{"2018-03-05 14:07:09", "2018-03-05 14:07:09"},
    ParseCase{"05-Mar-2018 14:07:09", "2018-03-05 14:07:09"},
    ParseCase{"05-MAR-2018 14:07:09", "2018-03-05 14:07:09"},
    ParseCase{"2018/03/05 14:07:09", "2018-03-05 14:07:09"},
    ParseCase{"05/03/2018 14:07:09", "2018-03-05 14:07:09"},
    ParseCase{"5/3/2018 4:07", "2018-03-05 04:07:00"},
    ParseCase{"  2018-03-05 14:07:09 ", "2018-03-05 14:07:09"},
    ParseCase{"2018-03-05", "2018-03-05 00:00:00"},
    ParseCase{"29-Feb-2024 00:00:00", "2024-02-29 00:00:00"},
    ParseCase{"1900-01-01 00:00:00", "1900-01-01 00:00:00"},
    // Rejected.
    ParseCase{"", nullptr},
    ParseCase{"garbage", nullptr},
    ParseCase{"2018-13-05 14:07:09", nullptr},
    ParseCase{"2018-02-30 14:07:09", nullptr},
    ParseCase{"29-Feb-2023 10:00:00", nullptr},
    ParseCase{"05-Xyz-2018 14:07:09", nullptr},
    ParseCase{"2018-03-05 25:07:09", nullptr},
    ParseCase{"2018-03-05 14:60:09", nullptr},
    ParseCase{"2018-03-05 14:07:09 ESD01", nullptr},
    ParseCase{"2018-03-05T14:07:09", nullptr},
    ParseCase{"18-03-05 14:07:09", nullptr}));

// Local time with clock changes (Central Europe, from rules alone), whatever
// zone the machine runs in.
class CentralEuropeanTime {
public:
    // The old value is saved in the initialisers, before the body overwrites it.
    CentralEuropeanTime() : had_(qEnvironmentVariableIsSet("TZ")), saved_(qgetenv("TZ")) {
        // One hour ahead of UTC; summer time runs from the last Sunday in March at 02:00 to the
        // last Sunday in October at 03:00. In 2018 these are 25 March and 28 October.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        // Makes the C library read the changed variable.
        tzset();
    }
    ~CentralEuropeanTime() {
        // A variable that was not set must be removed again, as an empty TZ does not mean the same
        // as none.
        if (had_) qputenv("TZ", saved_);
        else qunsetenv("TZ");
        tzset();
    }

private:
    bool had_;
    QByteArray saved_;
};

TEST(ParseDateTime, TimesAroundClockChanges) {
    // Needs a name to live until the test ends; a temporary would restore the old zone at once.
    const CentralEuropeanTime zone;
    const ParseCase cases[] = {
        {"2018-03-25 01:59:59", "2018-03-25 01:59:59"},
        // Skipped when the clocks went forward: no such time.
        {"2018-03-25 02:00:00", nullptr},
        {"25-Mar-2018 02:30", nullptr},
        {"2018/03/25 02:59:59", nullptr},
        {"2018-03-25 03:00:00", "2018-03-25 03:00:00"},
        // Passed twice when they went back: a time all the same.
        {"2018-10-28 02:30:00", "2018-10-28 02:30:00"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ParseDateTime(QString::fromLatin1(c.text));
        if (!c.expected) {
            EXPECT_FALSE(parsed.has_value());
            continue;
        }
        // An optional that holds an invalid time would be a failure too, so both are asked.
        EXPECT_TRUE(parsed.has_value() && parsed->isValid());
        if (parsed) {
            EXPECT_EQ(FormatDateTime(*parsed, u"yyyy-mm-dd HH:MM:ss"), QString::fromLatin1(c.expected));
        }
    }
}

}  // namespace
