/*
 * Checks how text from the line is collected tick by tick and handed over once a marker has
 * arrived. Each case feeds one Intake a series of steps, so text kept by an earlier tick shapes
 * what a later one returns. The remaining tests cover injected text and the limit on text that
 * never gets a marker.
 */
#include "display/intake.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace kelvane::display;
using Route = Intake::Route;

namespace {


// Routes are compared by name so that a failure prints a word and not a bare number.
const char* RouteName(Route r) {
    switch (r) {
    case Route::Keep: return "keep";
    case Route::Verdict: return "verdict";
    case Route::CardNumber: return "card number";
    case Route::Clear: return "clear";
    }
    return "?";
}

// What arrives in each tick, and what each tick hands over.
struct Step {
    // For a Keep step the message stays empty, which also checks that waiting text is not handed
    // over early.
    const char* received;
    Route route;
    const char* message = "";
};

TEST(Intake, MessagesTickByTick) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a message in pieces is handed over once, whole",
         {{"Resu", Route::Keep}, {"lt:1, 5, 8, 4, Anna$pPQ", Route::Keep}, {"@11/02/06 13:20:21\r", Route::Keep},
          {"%", Route::Verdict, "Result:1, 5, 8, 4, Anna$pPQ@11/02/06 13:20:21\r%"}, {"", Route::Keep}}},
        {"% wins over #", {{"No:12#Result:1, 2, 3, 4, A$pPQ%", Route::Verdict, "No:12#Result:1, 2, 3, 4, A$pPQ%"}}},
        {"# wins over !", {{"!No:12#", Route::CardNumber, "!No:12#"}}},
        {"card number", {{"No: 12345 #", Route::CardNumber, "No: 12345 #"}}},
        {"clear takes what waited", {{"abc", Route::Keep}, {"def", Route::Keep}, {"!", Route::Clear, "abcdef!"}}},
        {"what follows the marker in the same tick goes with it",
         {{"Result:1, 2, 3, 4, A$pPQ%Result:2", Route::Verdict, "Result:1, 2, 3, 4, A$pPQ%Result:2"},
          {", 5, 6, 7, B$pPQ", Route::Keep}}},
        {"two messages in one tick are one",
         {{"Result:1%Result:2%", Route::Verdict, "Result:1%Result:2%"}, {"", Route::Keep}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Intake intake;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            const Intake::Message m = intake.Tick(q(s.received));
            EXPECT_STREQ(RouteName(m.route), RouteName(s.route)) << "tick " << i;
            EXPECT_EQ(m.text, q(s.message)) << "tick " << i;
        }
    }
}

TEST(Intake, InjectedTextFollowsTheLine) {
    Intake intake;
    intake.Inject(q("!"));
    const Intake::Message m = intake.Tick(q("xyz"));
    EXPECT_EQ(m.route, Route::Clear);
    // The injected marker comes after the received text although it was put in first; the other
    // order would give "!xyz".
    EXPECT_EQ(m.text, q("xyz!"));
    EXPECT_EQ(intake.Tick(q("")).route, Route::Keep);  // used once
}

// Noise with no marker is kept to 4 KB, the newest part; a message that
// follows it is still read correctly (its fields are found after "Result:").
TEST(Intake, TextWithoutMarkerIsBounded) {
    Intake intake;
    QString noise;
    for (int i = 0; i < 1000; ++i) noise += QStringLiteral("n%1,@ ").arg(i);
    // The noise is 6890 characters long, since the numbers take 2890 digits and each entry adds
    // four more characters. This guards against a limit raised so far that nothing would be cut.
    ASSERT_GT(noise.size(), Intake::kMaxWithoutMarker);
    EXPECT_EQ(intake.Tick(noise).route, Route::Keep);
    EXPECT_EQ(intake.Tick(q("Result:12")).route, Route::Keep);
    EXPECT_EQ(intake.Buffer().size(), Intake::kMaxWithoutMarker);
    EXPECT_TRUE(intake.Buffer().endsWith(q("n999,@ Result:12")));

    const Intake::Message m = intake.Tick(q("3, 5, 8, 4, A$pPQ%"));
    EXPECT_EQ(m.route, Route::Verdict);
    // The last piece is 18 characters long and comes on top of a full buffer. A message that has
    // its marker is therefore handed over whole, not trimmed to the limit.
    EXPECT_EQ(m.text.size(), Intake::kMaxWithoutMarker + 18);
    EXPECT_TRUE(m.text.endsWith(q("Result:123, 5, 8, 4, A$pPQ%")));
    EXPECT_TRUE(intake.Buffer().isEmpty());
}

}  // namespace
