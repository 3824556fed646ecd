/*
 * Runs tables of message texts through the display's reading functions and compares what comes
 * out. ReadVerdict() cuts a verdict into card, readings, name, flags and stamp; JudgeFlag(),
 * ShownReading() and ShownName() turn such fields into an outcome or the text to show, and
 * ReadCardNumber() takes the separate card number message. The functions are called directly on
 * strings, with no serial line and no state kept between rows, so the order of rows does not
 * matter. Each table runs in one loop, where SCOPED_TRACE tells which row failed.
 */
#include "display/verdictmessage.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::display;

namespace {


// The station's sample: card, readings, a padded name, the reader's reply
// with test code and training part, the time stamp, CR and the end marker.
const char* kSample = "Result:88888, 150, 23, 5, Anna Keller    $pHCWS^8920201(23-Jan-2011),@11/02/06 13:20:21\r%";

// Expectations a row leaves out default to empty. The "no verdict marker" row therefore also
// checks that no field is read from its text.
struct ReadCase {
    const char* what;
    const char* message;
    bool marked = true;
    const char* card = "";
    std::array<const char*, 3> readings = {"", "", ""};
    const char* name = "";
    const char* flags = "";
    const char* stamp = "";  // yyyy-mm-dd hh:mm:ss, empty for none
};

class ReadVerdictTable : public ::testing::Test {
protected:
    // A failed ASSERT returns from Check() only, so the remaining rows of the table still run.
    void Check(const ReadCase& c) {
        SCOPED_TRACE(c.what);
        const VerdictFields f = ReadVerdict(q(c.message));
        EXPECT_EQ(f.marked, c.marked);
        EXPECT_EQ(f.card, q(c.card));
        for (Group g : kGroups) EXPECT_EQ(f.readings[g], q(c.readings[g])) << "group " << g;
        EXPECT_EQ(f.name, q(c.name));
        EXPECT_EQ(f.flags, q(c.flags));
        if (*c.stamp) {
            ASSERT_TRUE(f.stamp.has_value());
            EXPECT_EQ(f.stamp->toString(q("yyyy-MM-dd HH:mm:ss")), q(c.stamp));
        } else {
            // The text after << is built only when the check fails, and then there is a stamp to
            // dereference.
            EXPECT_FALSE(f.stamp.has_value()) << f.stamp->toString().toStdString();
        }
    }
};

TEST_F(ReadVerdictTable, FieldsByTheirMarkers) {
    // A reading ends at a comma plus a space: in "1,5,6,7, Anna" the card stops at the first
    // comma, but "5,6,7" is one reading. Flags are at most three characters, taken after "$" or,
    // without one, right after the last reading's comma, which gives " An" with its space. A stamp
    // must end in CR or a comma; "%" does not end it, and a comma right after the date leaves
    // midnight as the time.
    const ReadCase cases[] = {
        {"sample", kSample, true, "88888", {"150", "23", "5"}, "Anna Keller", "pHC", "2011-02-06 13:20:21"},
        {"card taken as it stands", "Result: 100001 , 7, 8, 9, Li Wei$pPQSW@11/02/06 13:20:21\r%", true,
         " 100001 ", {"7", "8", "9"}, "Li Wei", "pPQ", "2011-02-06 13:20:21"},
        {"no verdict marker", "No result here, 1, 2, 3, Name$pPQ@11/02/06 13:20:21\r%", false},
        {"missing $: flags are what follows the last reading",
         "Result:1, 5, 6, 7, Anna Keller@11/02/06 13:20:21\r%", true, "1", {"5", "6", "7"}, "", " An",
         "2011-02-06 13:20:21"},
        {"missing @: no stamp", "Result:1, 5, 6, 7, Anna$pPQSW\r%", true, "1", {"5", "6", "7"}, "Anna", "pPQ"},
        {"stamp ended by a comma", "Result:1, 5, 6, 7, Anna$pPQSW@11/02/06 13:20:21,%", true, "1",
         {"5", "6", "7"}, "Anna", "pPQ", "2011-02-06 13:20:21"},
        {"a comma cuts the stamp", "Result:1, 5, 6, 7, Anna$pPQ@11/02/06,13:20:21\r%", true, "1",
         {"5", "6", "7"}, "Anna", "pPQ", "2011-02-06 00:00:00"},
        {"stamp without its end", "Result:1, 5, 6, 7, Anna$pPQ@11/02/06 13:20:21%", true, "1", {"5", "6", "7"},
         "Anna", "pPQ"},
        {"stamp that is no date", "Result:1, 5, 6, 7, Anna$pPQ@11/13/45 13:20:21\r%", true, "1", {"5", "6", "7"},
         "Anna", "pPQ"},
        // Leftovers before "Result:" used to shift every field.
        {"noise with , and @ before the marker", "junk, more@13:00, x\r, @Result:88888, 150, 23, 5, Anna Keller    $pHCWS^8920201(23-Jan-2011),@11/02/06 13:20:21\r%",
         true, "88888", {"150", "23", "5"}, "Anna Keller", "pHC", "2011-02-06 13:20:21"},
        {"separators without space shift the readings", "Result:1,5,6,7, Anna$pPQ\r%", true, "1",
         {"5,6,7", "", ""}, "Anna", "pPQ"},
        {"two messages: the first counts",
         "Result:1, 5, 6, 7, Anna$pPQSW@11/02/06 13:20:21\r%Result:2, 8, 9, 10, Ben$hHISW@12/03/07 08:00:00\r%",
         true, "1", {"5", "6", "7"}, "Anna", "pPQ", "2011-02-06 13:20:21"},
        {"flags cut by the end of the text", "Result:1, 5, 6, 7, Anna$pP", true, "1", {"5", "6", "7"}, "Anna", "pP"},
        {"no comma after the marker", "Result:123$pPQ", true, "", {"", "", ""}, "123", "pPQ"},
    };
    for (const ReadCase& c : cases) Check(c);
}

TEST_F(ReadVerdictTable, NameCutToFifteen) {
    // Padding counts towards the 15: "Anna Keller" with four spaces reaches it, yet gets no dots
    // because the cut ends in a space. "Maria Theresia von Habsburg" is cut to "Maria Theresia "
    // and loses that space, so nothing shows that it was shortened.
    const ReadCase cases[] = {
        {"14 characters", "Result:1, 5, 6, 7, Abcdefghijklmn$pPQ", true, "1", {"5", "6", "7"}, "Abcdefghijklmn", "pPQ"},
        {"15 characters get ...", "Result:1, 5, 6, 7, Abcdefghijklmno$pPQ", true, "1", {"5", "6", "7"},
         "Abcdefghijklmno...", "pPQ"},
        {"20 characters: the first 15 and ...", "Result:1, 5, 6, 7, Abcdefghijklmnopqrst$pPQ", true, "1",
         {"5", "6", "7"}, "Abcdefghijklmno...", "pPQ"},
        {"padded by the reader to 15", "Result:1, 5, 6, 7, Anna Keller    $pPQ", true, "1", {"5", "6", "7"},
         "Anna Keller", "pPQ"},
        {"card not in the database", "Result:1, 5, 6, 7, Not IN DATABASE$pPQSW", true, "1", {"5", "6", "7"},
         "Not IN DATABASE...", "pPQ"},
        {"a cut ending in a space", "Result:1, 5, 6, 7, Maria Theresia von Habsburg$pPQ", true, "1",
         {"5", "6", "7"}, "Maria Theresia", "pPQ"},
    };
    for (const ReadCase& c : cases) Check(c);
}

// Each group reads its own position and has its own letters: "B" means not required at either foot
// but fails at the wrist strap. A flag text of just "p" passes the wrist strap and fails both
// feet.
TEST(JudgeFlag, LettersOfEachPosition) {
    struct Case {
        const char* flags;
        Outcome ws, lf, rf;
    };
    const Outcome P = Outcome::Pass, N = Outcome::NotRequired, F = Outcome::Fail;
    const Case cases[] = {
        {"pPQ", P, P, P},  // the reader's pass letters
        {"bBC", N, N, N},  // not required
        {"lLM", F, F, F},
        {"hHI", F, F, F},
        {"xxx", F, F, F},  // refused
        // The station's own letters, passed through by the reader.
        {"PPP", P, P, P},
        {"PBB", P, N, N},
        {"BLH", F, F, F},  // the reader turns a wrist "B" into "P": a "B" here is no pass
        {"qpc", F, F, F},  // case-sensitive
        {"p", P, F, F},    // missing letters fail
        {"", F, F, F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(JudgeFlag(kWristStrap, q(c.flags)), c.ws);
        EXPECT_EQ(JudgeFlag(kLeftFoot, q(c.flags)), c.lf);
        EXPECT_EQ(JudgeFlag(kRightFoot, q(c.flags)), c.rf);
    }
}

// 149 is still shown and 149.5 is not. An accepted reading keeps its spelling: "007" keeps its
// zeros, and "1e2", which is 100, stays as written, while "1e3" is 1000 and over range. A negative
// number is shown as well.
TEST(ShownReading, OverRangeOrNotANumberIsOL) {
    const std::pair<const char*, const char*> cases[] = {
        {"149", "149"},     {"149.5", "O.L."}, {"150", "O.L."},   {"", "O.L."},     {"nan", "O.L."},
        {"inf", "O.L."},    {"7.3", "7.3"},    {"0", "0"},        {"007", "007"},   {"1e2", "1e2"},
        {"1e3", "O.L."},    {"0x10", "O.L."},  {"7,3", "O.L."},   {"12abc", "O.L."}, {"-3", "-3"},
    };
    for (const auto& [reading, shown] : cases) {
        SCOPED_TRACE(reading);
        EXPECT_EQ(ShownReading(q(reading)), q(shown));
    }
}

// Cards are compared as text, so a space or missing leading zeros make a different card.
// ReadVerdict() keeps the spaces around a card, so a message with " 100001" shows the holder's own
// name. 001047 and 001048 mark the upper edge of the customer cards.
TEST(ShownName, VisitorAndCustomerCards) {
    const std::pair<const char*, const char*> cases[] = {
        {"100001", "VISITOR"}, {"100002", "VISITOR"}, {"111111", "VISITOR"},   {"999666", "VISITOR"},
        {"001038", "CUSTOMER"}, {"001047", "CUSTOMER"}, {"001048", "Anna"}, {" 100001", "Anna"},
        {"100001 ", "Anna"},   {"1038", "Anna"},
    };
    for (const auto& [card, name] : cases) {
        SCOPED_TRACE(card);
        EXPECT_EQ(ShownName(q(card), q("Anna")), q(name));
    }
}

// An empty number differs from none: "No:#" gives an empty one, "12345#" gives none. Only a "#"
// ahead of "No:" counts as misplaced; a text without "No:" does not.
TEST(ReadCardNumber, NumberBetweenNoAndHash) {
    struct Case {
        const char* message;
        bool misplaced;
        const char* number;  // nullptr: none
    };
    const Case cases[] = {
        {"No: 12345 #", false, "12345"},
        {"No:12345#", false, "12345"},
        {"xxNo:  777#yy", false, "777"},
        {"No:#", false, ""},
        {"#No:12345", true, nullptr},
        {"12345#", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const CardNumberFields f = ReadCardNumber(q(c.message));
        EXPECT_EQ(f.misplaced, c.misplaced);
        EXPECT_EQ(f.number.has_value(), c.number != nullptr);
        // A difference in presence is already reported above; the texts can be compared only when
        // both exist.
        if (c.number && f.number) {
            EXPECT_EQ(*f.number, q(c.number));
        }
    }
}

}  // namespace
