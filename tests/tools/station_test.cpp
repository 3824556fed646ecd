/*
 * Checks how a command line turns into options or a problem text, and how records are written and
 * replies recognised as bytes. The tests call the functions directly on literal text, so no line
 * or socket is opened. Tables are run row by row, with the input as the trace, so a failure names
 * the row it came from. The tests share the Words helper and no state, so they can run in any
 * order.
 */
#include "tools/station/options.h"
#include "tools/station/wire.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace kelvane::station;

namespace {

// Splits at single blanks and drops empty parts, so "" gives an empty list, as a row without
// further arguments expects. An argument that holds a blank itself cannot be written in these
// tables.
QStringList Words(const char* text) { return q(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// The shared options anywhere on the line; what is left is the command's.
TEST(StationOptions, ParsedTable) {
    struct Case {
        const char* args;
        const char* host;
        int port;
        const char* serial;
        const char* station;
        int timeout;
        bool quiet, classic;
        const char* command;
        const char* rest;
    };
    // Shared options may stand after the command too: in the second row --tcp, --station and
    // --quiet are taken out, while --mode 2 stays in the rest. "::1:8001" is cut at its last
    // colon, giving host "::1" and port 8001. A timeout that is no number becomes 0, not a
    // problem; one left out is 10000.
    const Case cases[] = {
        {"--tcp 127.0.0.1:8001 heartbeat", "127.0.0.1", 8001, "", "ESD01", 10000, false, false, "heartbeat", ""},
        {"test 173644 5 8 4 --tcp gate:9 --station EXIT01 --quiet --mode 2", "gate", 9, "", "EXIT01", 10000, true,
         false, "test", "173644 5 8 4 --mode 2"},
        {"--serial ttyB --classic --timeout 300 test 1 P FL FH", "", 0, "ttyB", "ESD01", 300, false, true, "test",
         "1 P FL FH"},
        {"--tcp ::1:8001 --timeout x listen 5", "::1", 8001, "", "ESD01", 0, false, false, "listen", "5"},
        {"--tcp h:1 load --stations 2", "h", 1, "", "ESD01", 10000, false, false, "load", "--stations 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ParsedOptions parsed = ParseOptions(Words(c.args));
        // Must stop the test here, as the next line dereferences the optional.
        ASSERT_TRUE(parsed.options) << parsed.problem;
        const Options& o = *parsed.options;
        EXPECT_EQ(o.host, q(c.host));
        EXPECT_EQ(o.port, c.port);
        EXPECT_EQ(o.serial, q(c.serial));
        EXPECT_EQ(o.station, q(c.station));
        EXPECT_EQ(o.timeout, c.timeout);
        EXPECT_EQ(o.quiet, c.quiet);
        EXPECT_EQ(o.classic, c.classic);
        EXPECT_EQ(o.command, q(c.command));
        EXPECT_EQ(o.rest, Words(c.rest));
    }
}

TEST(StationOptions, ProblemTable) {
    struct Case {
        const char* args;
        const char* problem;
    };
    // An option without its value counts as not given, so a lone --tcp gets the same text as no
    // line at all. Classic is refused with --tcp whatever the command, and on a serial line for
    // the two heartbeat commands.
    const Case cases[] = {
        {"heartbeat", "give one of --tcp HOST:PORT or --serial DEVICE"},
        {"--tcp h:1 --serial ttyB heartbeat", "give one of --tcp HOST:PORT or --serial DEVICE"},
        {"--tcp", "give one of --tcp HOST:PORT or --serial DEVICE"},  // no value
        {"--serial ttyB", "no command"},
        {"--tcp h:1 --quiet", "no command"},
        {"--tcp h heartbeat", "--tcp needs HOST:PORT"},
        {"--tcp :8001 heartbeat", "--tcp needs HOST:PORT"},
        {"--tcp h:port heartbeat", "--tcp needs HOST:PORT"},
        {"--serial ttyB --classic heartbeat", "classic stations send no heartbeat and are served on serial lines only"},
        {"--serial ttyB --classic silent-heartbeat",
         "classic stations send no heartbeat and are served on serial lines only"},
        {"--tcp h:1 --classic load", "classic stations send no heartbeat and are served on serial lines only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ParsedOptions parsed = ParseOptions(Words(c.args));
        EXPECT_FALSE(parsed.options);
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(parsed.problem, c.problem);
    }
}

TEST(StationOptions, TakeOptionTakesNameAndValue) {
    QStringList rest = Words("173644 --stored 2018-03-05 5 8 4 --mode");
    // The first call removes both words from the list, so the second finds nothing. QString()
    // equals any empty string, so these checks do not tell a null result from an empty one.
    EXPECT_EQ(TakeOption(rest, "--stored"), q("2018-03-05"));
    EXPECT_EQ(TakeOption(rest, "--stored"), QString());
    EXPECT_EQ(TakeOption(rest, "--mode"), QString());  // no value: left where it is
    EXPECT_EQ(rest, Words("173644 5 8 4 --mode"));
}

TEST(StationWire, RecordsAndAnswers) {
    // With an empty time the record has no "@" part; with one, "@" and the time go between the
    // values and the station.
    EXPECT_EQ(Record(q("173644"), q("5.00"), q("8.00"), q("4.10"), q("ESD01"), {}),
              QByteArray("Result:173644\r\n5.00 8.00 4.10 ESD01 #"));
    EXPECT_EQ(Record(q("1"), q("5"), q("8"), q("4"), q("ESD01/2"), q("2018-03-05 14:07:09")),
              QByteArray("Result:1\r\n5 8 4 @2018-03-05 14:07:09 ESD01/2 #"));
    EXPECT_EQ(ClassicRecord(q("173644"), q("P"), q("FL"), q("FH"), q("001")), QByteArray("173644\r\nP FL FH 001#"));
    EXPECT_EQ(Readable(QByteArray("!a$\x0f\r\n\xe9", 7)), QByteArray("!a$<0x0f><CR><LF><0xe9>"));
    EXPECT_EQ(Unescape(q(R"(a\r\nb)")), QByteArray("a\r\nb"));
    struct Case {
        const char* in;
        bool verdict, classic;
    };
    // The verdict and classic rules differ on replies with a "$" part: ended by one \r such a
    // reply is complete for classic, while the verdict check wants the second \r as well.
    const Case cases[] = {
        {"!Anna Keller    $pPQSW@26/12/13 07:30:00\r\r", true, true},
        {"!*\r", true, false},
        {"!Test Again\r", true, false},
        {"!Anna Keller    $pPQSW@26/12/13 07:30:00\r", false, true},
        {"Anna Keller     $SW\r", false, true},
        {"Anna Keller     $SW", false, false},
        {"\x0f\r", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(VerdictComplete(QByteArray(c.in)), c.verdict);
        EXPECT_EQ(ClassicReplyComplete(QByteArray(c.in)), c.classic);
    }
}

}  // namespace
