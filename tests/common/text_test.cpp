/*
 * Pins down the text helpers with tables of input and expected output: padding and trimming,
 * number parsing, the handling of database nulls, and the escaping of raw bytes for display. The
 * helpers are plain functions, so the rows do not depend on each other. The one shared state
 * touched is Qt's default locale, which its test puts back.
 */
#include "common/text.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {

// Whole copies of the fill go in front until the text is at least the wanted length. "12" needs
// three more characters for 5, so "ab" is added twice and the result has 6. Longer texts are not
// cut, and an empty fill, which could never reach the length, leaves the text alone.
TEST(PadLeft, Table) {
    struct Case { const char* text; const char* fill; int length; const char* expected; };
    const Case cases[] = {
        {"123", "0", 7, "0000123"},
        {"1234567", "0", 7, "1234567"},
        {"123456789", "0", 7, "123456789"},
        {"", "0", 3, "000"},
        {"12", "ab", 5, "abab12"},  // a longer fill may overshoot
        {"000123", "1", 7, "1000123"},
        {"12", "", 5, "12"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PadLeft(QString::fromLatin1(c.text), QString::fromLatin1(c.fill), c.length),
                  QString::fromLatin1(c.expected))
            << c.text << " / " << c.fill << " / " << c.length;
}

// Only the space character is removed, unlike QString::trimmed(), which would also take the tab
// and the carriage return.
TEST(TrimSpaces, OnlySpacesGo) {
    EXPECT_EQ(TrimSpaces(u"  ESD01 "), QStringLiteral("ESD01"));
    EXPECT_EQ(TrimSpaces(u"\tESD01\r"), QStringLiteral("\tESD01\r"));
    EXPECT_EQ(TrimSpaces(u"   "), QString());
}

TEST(FixedWidth, CutsAndPads) {
    EXPECT_EQ(FixedWidth(u"ESD01", 10), QStringLiteral("ESD01     "));
    EXPECT_EQ(FixedWidth(u"ABCDEFGHIJKL", 10), QStringLiteral("ABCDEFGHIJ"));
}

// The width is a minimum: 224 at width 2 keeps its three digits.
TEST(ZeroPad, Widths) {
    EXPECT_EQ(ZeroPad(7, 2), QStringLiteral("07"));
    EXPECT_EQ(ZeroPad(224, 2), QStringLiteral("224"));
    EXPECT_EQ(ZeroPad(1000, 3), QStringLiteral("1000"));
    EXPECT_EQ(ZeroPad(5, 1), QStringLiteral("5"));
}

TEST(ParseNumber, OnlyFiniteDecimalsAreNumbers) {
    struct Case { const char* text; std::optional<double> expected; };
    // White space around the number is accepted, but not inside it. "1e999" is well formed yet
    // overflows a double, so it counts as no number, just like the spelled-out infinities.
    const Case cases[] = {
        {"5.00", 5.0},   {" 7 ", 7.0},     {"\t12\r", 12.0}, {"-0.5", -0.5}, {"+3", 3.0},
        {".5", 0.5},     {"5.", 5.0},      {"1e3", 1000.0},  {"2.5E-1", 0.25},
        {"nan", {}},     {"NaN", {}},      {"inf", {}},      {"-inf", {}},   {"Infinity", {}},
        {"1e999", {}},   {"0x10", {}},     {"5abc", {}},     {"1,5", {}},    {"1 000", {}},
        {"", {}},        {"  ", {}},       {".", {}},        {"-", {}},      {"1e", {}},
        {"O.L.", {}},    {"P", {}},        {"\xb5", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseNumber(QString::fromLatin1(c.text)), c.expected);
    }
}

TEST(ParseNumber, IgnoresTheProcessLocale) {
    // A default-constructed QLocale is a copy of the current default, kept here for the restore
    // below.
    const QLocale before;
    // German writes the decimal comma, so a parser that followed the locale would fail both
    // checks.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(ParseNumber(u"1.5"), 1.5);
    EXPECT_EQ(ParseNumber(u"1,5"), std::nullopt);
    QLocale::setDefault(before);
}

TEST(NullConventions, NullPresentAndEmpty) {
    // What a database driver hands back for a NULL column.
    const QVariant nullText(QMetaType::fromType<QString>());
    const QVariant nullNumber(QMetaType::fromType<double>());
    ASSERT_TRUE(nullText.isNull());

    EXPECT_EQ(NullToSpace(nullText).toString(), QStringLiteral(" "));
    // A variant holding a null QString is not itself null, so the text comes back empty and not as
    // a space.
    EXPECT_EQ(NullToSpace(QVariant(QString())).toString(), QString());
    EXPECT_EQ(NullToSpace(QVariant(QStringLiteral("A1"))).toString(), QStringLiteral("A1"));
    EXPECT_EQ(NullToZero(nullNumber).toDouble(), 0.0);
    EXPECT_EQ(NullToZero(QVariant(2.5)).toDouble(), 2.5);

    EXPECT_EQ(BlankIfNull(nullText), QStringLiteral(" "));
    // A variant without any type counts as null too.
    EXPECT_EQ(BlankIfNull(QVariant()), QStringLiteral(" "));
    EXPECT_EQ(BlankIfNull(QVariant(QStringLiteral(""))), QString());
    EXPECT_EQ(BlankIfNull(QVariant(QStringLiteral("Day"))), QStringLiteral("Day"));
}

// One escaper, two forms: the log's (Latin-1 letters kept, <NN>, cut at a
// length) and the station tool's (ASCII only, <CR>, <LF>, <0xnn>, never cut).
TEST(EscapeBytes, LogAndStationToolForms) {
    struct Case {
        QByteArray bytes;
        const char* log;          // EscapeForLog with its default length
        const char* stationTool;  // EscapeForStationTool
    };
    // The forms part at three points: the log writes upper-case hex without 0x, has no names for
    // CR and LF, and keeps bytes from 0xA0 up as letters. The row with a zero byte states its
    // length, since a plain literal would end at the zero.
    const Case cases[] = {
        {"ESD01 #", "ESD01 #", "ESD01 #"},
        {"173644\r\n", "173644<0D><0A>", "173644<CR><LF>"},
        {QByteArray("\x00\x0f\x1f\x7f", 4), "<00><0F><1F><7F>", "<0x00><0x0f><0x1f><0x7f>"},
        {"\x80\x9f", "<80><9F>", "<0x80><0x9f>"},
        {"M\xfcller \xa0\xff", "M\xfcller \xa0\xff", "M<0xfc>ller <0xa0><0xff>"},
        {"\xc8", "\xc8", "<0xc8>"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        EXPECT_EQ(EscapeForLog(c.bytes), QString::fromLatin1(c.log));
        EXPECT_EQ(EscapeForStationTool(c.bytes), QString::fromLatin1(c.stationTool));
    }
}

TEST(EscapeBytes, LogLinesAreCutAtTheirLength) {
    struct Case {
        QByteArray bytes;
        qsizetype max;
        const char* expected;
    };
    // The limit counts input bytes, not written characters: "AB\rDEF" at 3 keeps A, B and the
    // carriage return, which takes four characters. The dots come on top of the limit and appear
    // only when something was dropped.
    const Case cases[] = {
        {"ABCDEF", 6, "ABCDEF"},
        {"ABCDEF", 3, "ABC..."},
        {"AB\rDEF", 3, "AB<0D>..."},  // a byte counts once, however it is written
        {"ABC", 0, "..."},
        {"", 0, ""},
        {QByteArray(201, 'x'), 200, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max);
        // A null expectation stands for the long row: 201 bytes cut to 200, plus the dots.
        const QString expected = c.expected ? QString::fromLatin1(c.expected) : QString(200, u'x') + QStringLiteral("...");
        EXPECT_EQ(EscapeForLog(c.bytes, c.max), expected);
    }
    // Without a length argument the log form cuts at 200.
    EXPECT_EQ(EscapeForLog(QByteArray(201, 'x')), QString(200, u'x') + QStringLiteral("..."));
    EXPECT_EQ(EscapeForStationTool(QByteArray(500, 'x')), QString(500, u'x'));
}

}  // namespace
