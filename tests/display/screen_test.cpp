/*
 * Feeds wire messages and animation ticks to a Screen and checks the state it holds, without any
 * window. Verdicts, card numbers and clearing replace the fields, while ticks drive the blinking,
 * the title colour and the blanking after an idle time. Most tests start from the same failing
 * sample, because it fills fields and sets fail colours that later steps must remove or keep. A
 * fixed clock supplies the time for messages that carry none.
 */
#include "display/screen.h"
#include "support/qtprint.h"

#include "support/fixedclock.h"

#include <gtest/gtest.h>

#include <set>

using namespace kelvane;
using namespace kelvane::display;

namespace kelvane::display {
// Has to stand in the namespace of Rgb, outside the unnamed one, because GoogleTest finds it by
// argument-dependent lookup. Without it a failed comparison would print raw bytes.
void PrintTo(const Rgb& c, std::ostream* os) { *os << "RGB(" << c.red << "," << c.green << "," << c.blue << ")"; }
}  // namespace kelvane::display

namespace {


// Gives one group of each kind: p is green, H red and C white. The reading 150 is shown as O.L.
// although its group passes, so the text and the picture are decided separately.
const char* kSample = "Result:88888, 150, 23, 5, Anna Keller    $pHCWS^8920201(23-Jan-2011),@11/02/06 13:20:21\r%";

// Pictures as letters, W(S) then L(eft) then R(ight): G green, R red, W white.
std::string Pictures(const ScreenState& s) {
    // Follows the order of the groups array, so "GRW" means wrist strap green, left foot red,
    // right foot white.
    std::string out;
    for (const ReadingGroup& g : s.groups)
        out += g.picture == Picture::Green ? 'G' : g.picture == Picture::Red ? 'R' : 'W';
    return out;
}

// The text colours of the groups are left out on purpose, since clearing does not reset them.
void ExpectBlank(const ScreenState& s) {
    EXPECT_EQ(Pictures(s), "WWW");
    for (const ReadingGroup& g : s.groups) {
        EXPECT_EQ(g.back, colPassBack);
        EXPECT_TRUE(g.text.isEmpty());
    }
    EXPECT_TRUE(s.empName.isEmpty());
    EXPECT_TRUE(s.empId.isEmpty());
    EXPECT_TRUE(s.time.isEmpty());
    EXPECT_TRUE(s.result.isEmpty());
    EXPECT_TRUE(s.trainingStatus.isEmpty());
}

class ScreenTest : public ::testing::Test {
protected:
    // Declared before the screen so that the fixed time is in place before the screen is built and
    // outlasts it.
    FixedClock clock{MakeDateTime(2024, 3, 9, 7, 5, 4)};
    Screen screen;
};

struct VerdictCase {
    const char* what;
    const char* message;
    const char* pictures;  // see Pictures()
    std::array<const char*, 3> texts;
    bool allowed;
    const char* name;
    const char* id;
    // The default fits the stamp 11/02/06 used by most cases, which is read as year, month, day.
    const char* time = "13:20:21 06-Feb-2011";
};

TEST_F(ScreenTest, VerdictScreens) {
    // In all these cases entry is allowed exactly when no picture is red, so white groups do not
    // deny it. A reading of 149 is shown as it is, while 149.5, an empty field and nan become O.L.
    // Names of 15 characters or more are cut to 15 and given dots, even at exactly 15, while 14
    // stay untouched. The card number 100001 turns the name into VISITOR, but " 100001" with its
    // leading space does not match and is shown with the space kept.
    const VerdictCase cases[] = {
        {"sample", kSample, "GRW", {"O.L.", "23", "5"}, false, "Anna Keller", "88888"},
        {"all pass", "Result:173644, 5.00, 8.00, 4.10, Anna Keller    $pPQSW@11/02/06 13:20:21\r%", "GGG",
         {"5.00", "8.00", "4.10"}, true, "Anna Keller", "173644"},
        {"not required", "Result:173644, 5, 8, 4, Anna Keller    $bBCW@11/02/06 13:20:21\r%", "WWW",
         {"5", "8", "4"}, true, "Anna Keller", "173644"},
        {"exit", "Result:100002, 5, 8, 4, Exit - Li Wei         $bBC-@11/02/06 13:20:21\r%", "WWW",
         {"5", "8", "4"}, true, "VISITOR", "100002"},
        {"exit, plain card", "Result:4711, 5, 8, 4, Exit - Li Wei         $bBC-@11/02/06 13:20:21\r%", "WWW",
         {"5", "8", "4"}, true, "Exit - Li Wei", "4711"},
        {"deny", "Result:173644, 5, 8, 4, Access Denied-Anna Keller    $xxxSW@11/02/06 13:20:21\r%", "RRR",
         {"5", "8", "4"}, false, "Access Denied-A...", "173644"},
        {"training failed", "Result:173644, 5, 8, 4, Anna Keller    $xxxx^Training: EXPIRED@11/02/06 13:20:21\r%",
         "RRR", {"5", "8", "4"}, false, "Anna Keller", "173644"},
        {"low wrist strap", "Result:173644, 0.5, 8, 4, Anna Keller    $lPQSW@11/02/06 13:20:21\r%", "RGG",
         {"0.5", "8", "4"}, false, "Anna Keller", "173644"},
        // The reader passes a station's own letters through.
        {"station letters pass", "Result:173644, P, P, P, Anna Keller    $PPPSW@11/02/06 13:20:21\r%", "GGG",
         {"O.L.", "O.L.", "O.L."}, true, "Anna Keller", "173644"},
        {"station letters, right foot not required", "Result:173644, P, B, B, Anna Keller    $PBBSW@11/02/06 13:20:21\r%",
         "GWW", {"O.L.", "O.L.", "O.L."}, true, "Anna Keller", "173644"},
        {"station letter H fails", "Result:173644, 5, H, 4, Anna Keller    $pHQSW@11/02/06 13:20:21\r%", "GRG",
         {"5", "O.L.", "4"}, false, "Anna Keller", "173644"},
        {"missing $", "Result:173644, 5, 8, 4, Anna Keller@11/02/06 13:20:21\r%", "RRR", {"5", "8", "4"}, false, "",
         "173644"},
        {"missing @: the display's clock", "Result:173644, 5, 8, 4, Anna Keller    $pPQSW\r%", "GGG",
         {"5", "8", "4"}, true, "Anna Keller", "173644", "07:05:04 09-Mar-2024"},
        {"readings 149, 149.5, 150", "Result:1, 149, 149.5, 150, Anna$pPQ@11/02/06 13:20:21\r%", "GGG",
         {"149", "O.L.", "O.L."}, true, "Anna", "1"},
        {"empty and nan readings", "Result:1, , nan,  7.3 , Anna$pPQ@11/02/06 13:20:21\r%", "GGG",
         {"O.L.", "O.L.", "7.3"}, true, "Anna", "1"},
        {"name of 14", "Result:1, 5, 8, 4, Abcdefghijklmn$pPQ@11/02/06 13:20:21\r%", "GGG", {"5", "8", "4"}, true,
         "Abcdefghijklmn", "1"},
        {"name of 15", "Result:1, 5, 8, 4, Abcdefghijklmno$pPQ@11/02/06 13:20:21\r%", "GGG", {"5", "8", "4"}, true,
         "Abcdefghijklmno...", "1"},
        {"name of 20", "Result:1, 5, 8, 4, Abcdefghijklmnopqrst$pPQ@11/02/06 13:20:21\r%", "GGG", {"5", "8", "4"},
         true, "Abcdefghijklmno...", "1"},
        {"not in database", "Result:55, 5, 8, 4, Not IN DATABASE$pPQSW@11/02/06 13:20:21\r%", "GGG", {"5", "8", "4"},
         true, "Not IN DATABASE...", "55"},
        {"visitor card", "Result:100001, 5, 8, 4, Not IN DATABASE$pPQSW@11/02/06 13:20:21\r%", "GGG",
         {"5", "8", "4"}, true, "VISITOR", "100001"},
        {"visitor card with a leading space", "Result: 100001, 5, 8, 4, Not IN DATABASE$pPQSW@11/02/06 13:20:21\r%",
         "GGG", {"5", "8", "4"}, true, "Not IN DATABASE...", " 100001"},
        {"customer card", "Result:001042, 5, 8, 4, Someone$pPQSW@11/02/06 13:20:21\r%", "GGG", {"5", "8", "4"}, true,
         "CUSTOMER", "001042"},
        // Text kept by the intake before "Result:" must not shift the fields.
        {"noise with , and @ before Result:",
         "xx, yy@zz, ,\r@@, Result:173644, 5, 8, 4, Anna Keller    $pPQSW@11/02/06 13:20:21\r%", "GGG",
         {"5", "8", "4"}, true, "Anna Keller", "173644"},
        {"# and No: in a verdict buffer", "No:777#Result:173644, 5, 8, 4, Anna$pPQSW@11/02/06 13:20:21\r%", "GGG",
         {"5", "8", "4"}, true, "Anna", "173644"},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new screen, so a field that a message fails to set cannot pass on a
        // value left by the case before.
        Screen fresh;
        fresh.ShowVerdict(q(c.message));
        const ScreenState& s = fresh.State();
        EXPECT_EQ(Pictures(s), c.pictures);
        for (Group g : kGroups) {
            const ReadingGroup& r = s.groups[g];
            // The colours are expected to follow the picture and not the reading, so a green group
            // showing O.L. still has pass colours.
            const bool failed = r.picture == Picture::Red;
            EXPECT_EQ(r.text, q(c.texts[g])) << "group " << g;
            EXPECT_EQ(r.back, failed ? colFailBack : colPassBack) << "group " << g;
            EXPECT_EQ(r.fore, failed ? colFailFore : colPassFore) << "group " << g;
        }
        EXPECT_EQ(s.result, c.allowed ? q("ESD COMPLIANCE\rENTRY ALLOWED") : q("ESD NON-COMPLIANCE\rENTRY DENIED"));
        EXPECT_EQ(s.resultColour, c.allowed ? (Rgb{50, 255, 50}) : (Rgb{255, 50, 50}));
        EXPECT_EQ(s.empName, q(c.name));
        EXPECT_EQ(s.empId, q(c.id));
        EXPECT_EQ(s.time, q(c.time));
        // Holds for the message with "^Training: EXPIRED" too: it turns all three pictures red but
        // leaves this field empty.
        EXPECT_TRUE(s.trainingStatus.isEmpty());
        EXPECT_TRUE(s.welcomeVisible);
    }
}

TEST_F(ScreenTest, MessageWithoutMarkerLeavesTheScreenButDelaysBlanking) {
    screen.ShowVerdict(q(kSample));
    for (int i = 0; i < 60; ++i) screen.AnimationTick();
    // Taken as a copy, because a reference could follow later changes and make the comparison
    // below meaningless.
    const ScreenState shown = screen.State();
    screen.ShowVerdict(q("garbage, 1, 2@x\r%"));
    EXPECT_EQ(screen.State(), shown);
    EXPECT_EQ(screen.IdleTicks(), 0);
    // The idle count went back to 0 at tick 60, so these 100 ticks bring it to 100, one short of
    // blanking. The tick after them is the 101st and clears the screen.
    for (int i = 0; i < 100; ++i) screen.AnimationTick();
    EXPECT_EQ(screen.State().empId, q("88888"));  // 160 ticks after the verdict, still shown
    screen.AnimationTick();
    ExpectBlank(screen.State());
}

TEST_F(ScreenTest, VerdictReplacesEveryFieldOfThePrevious) {
    screen.ShowVerdict(q(kSample));
    // Has no @, so the time must come from the clock. The old time of the sample or its red left
    // foot would show that a field was not overwritten.
    screen.ShowVerdict(q("Result:1, 5, 8, 4, Anna$pPQ\r%"));
    const ScreenState& s = screen.State();
    EXPECT_EQ(Pictures(s), "GGG");
    EXPECT_EQ(s.groups[kLeftFoot].back, colPassBack);
    EXPECT_EQ(s.empId, q("1"));
    EXPECT_EQ(s.time, q("07:05:04 09-Mar-2024"));
}

TEST_F(ScreenTest, ClearAndCardNumber) {
    struct Case {
        const char* what;
        const char* message;  // nullptr: ClearDisplay
        // The return value and the clearing are separate: "#No:12345" gives false, yet the old
        // verdict is still wiped. "12345#" gives true with an empty card number.
        bool ok = true;
        const char* id = "";
    };
    const Case cases[] = {
        {"clear", nullptr},
        {"card number", "No: 12345 #", true, "12345"},
        {"card number without spaces", "No:12345#", true, "12345"},
        {"# without No:", "12345#", true, ""},
        {"# before No:", "#No:12345", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen s;
        s.ShowVerdict(q(kSample));
        // Saved before the call. The sample fails the left foot, so this is the fail colour, which
        // differs from the colour of a new screen and shows whether clearing touched it.
        const Rgb leftFore = s.State().groups[kLeftFoot].fore;
        if (c.message) EXPECT_EQ(s.ShowCardNumber(q(c.message)), c.ok);
        else s.ClearDisplay();
        const ScreenState& st = s.State();
        EXPECT_EQ(st.empId, q(c.id));
        EXPECT_EQ(Pictures(st), "WWW");
        for (const ReadingGroup& g : st.groups) {
            EXPECT_EQ(g.back, colPassBack);
            EXPECT_TRUE(g.text.isEmpty());
        }
        EXPECT_EQ(st.groups[kLeftFoot].fore, leftFore);  // text colours stay as they were
        EXPECT_TRUE(st.empName.isEmpty());
        EXPECT_TRUE(st.time.isEmpty());
        EXPECT_TRUE(st.result.isEmpty());
    }
}

TEST_F(ScreenTest, StartsBlank) {
    ExpectBlank(screen.State());
    EXPECT_TRUE(screen.State().welcomeVisible);
    EXPECT_EQ(screen.State().titleColour, (Rgb{255, 255, 0}));
    // Green text is the starting colour, so a group that has never had a verdict already has a
    // defined colour.
    for (const ReadingGroup& g : screen.State().groups) EXPECT_EQ(g.fore, (Rgb{0, 255, 0}));
}

// 101 ticks of 80 ms, about 8.1 s, after the last verdict.
TEST_F(ScreenTest, BlanksAfter101TicksWithoutVerdict) {
    screen.ShowVerdict(q(kSample));
    for (int i = 1; i <= 100; ++i) screen.AnimationTick();
    EXPECT_EQ(screen.State().empId, q("88888"));
    screen.AnimationTick();
    ExpectBlank(screen.State());

    // A card number does not hold the screen: it blanks in turn.
    for (int i = 1; i <= 50; ++i) screen.AnimationTick();
    // Blanking restarted the count and the card number does not, so 50 ticks before it and 50
    // after it make 100. The next tick removes the number although it was shown for only 51 ticks.
    screen.ShowCardNumber(q("No:4711#"));
    for (int i = 51; i <= 100; ++i) screen.AnimationTick();
    EXPECT_EQ(screen.State().empId, q("4711"));
    screen.AnimationTick();
    EXPECT_TRUE(screen.State().empId.isEmpty());
}

TEST_F(ScreenTest, WelcomeBlinkAndTitleColour) {
    std::set<int> hidden;
    // A hundred ticks cover two full rounds of 40 and half of a third. The pairs at 12 and 37
    // return at 52 and 77, then at 92, while the next would start at 117 and falls outside the
    // loop.
    for (int tick = 1; tick <= 100; ++tick) {
        screen.AnimationTick();
        if (!screen.State().welcomeVisible) hidden.insert(tick);
        // The title has its new colour from the first tick and keeps it, whether the welcome text
        // is hidden or not.
        EXPECT_EQ(screen.State().titleColour, (Rgb{150, 150, 255}));
    }
    // Two ticks at levels 110 and 120 on the way up and down, every 40 ticks.
    EXPECT_EQ(hidden, (std::set<int>{12, 13, 37, 38, 52, 53, 77, 78, 92, 93}));
}

// Two digits are a minimum and not a limit: 5 becomes 05, but 100 is written in full. The major
// number gets no padding.
TEST(FormatVersion, TwoDigitMinorAndRevision) {
    EXPECT_EQ(FormatVersion(2, 5, 7), q("Version 2.05.07"));
    EXPECT_EQ(FormatVersion(10, 0, 3), q("Version 10.00.03"));
    EXPECT_EQ(FormatVersion(1, 12, 100), q("Version 1.12.100"));
}

}  // namespace
