// The evaluation's pure parts: judgement, limits, test code, row values and
// the reply. No database.
#include "reader/evaluation/cardresolution.h"
#include "reader/evaluation/judgement.h"
#include "reader/evaluation/recording.h"
#include "reader/evaluation/reply.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace kelvane;

namespace {


// The code is the plain verdict, while the display letter also tells which reading it belongs to:
// lower case for the wrist, upper case for the left foot, and the next letter of the alphabet for
// the right foot. A right foot at 10.01 is above 10, so its code is H and its display I. Letters
// sent by the station are displayed without that shift, and a wrist B turns into P.
TEST(Judgement, ReadingsByKindAndTestCode) {
    struct Case { Reading which; const char* reading; const char* code; const char* expectCode; const char* expectDisplay; };
    const Case cases[] = {
        // Numbers against 0.75 .. 10; a limit itself passes.
        {Reading::Wrist, "7", "SW", "P", "p"},       {Reading::LeftFoot, "7", "SW", "P", "P"},
        {Reading::RightFoot, "7", "SW", "P", "Q"},   {Reading::Wrist, "10", "SW", "P", "p"},
        {Reading::Wrist, "10.01", "SW", "H", "h"},   {Reading::LeftFoot, "10.01", "SW", "H", "H"},
        {Reading::RightFoot, "10.01", "SW", "H", "I"}, {Reading::Wrist, "0.74", "SW", "L", "l"},
        {Reading::LeftFoot, "0.74", "SW", "L", "L"}, {Reading::RightFoot, "0.74", "SW", "L", "M"},
        {Reading::Wrist, "0.75", "SW", "P", "p"},
        // Not required by the test code.
        {Reading::Wrist, "7", "S", "B", "b"},        {Reading::LeftFoot, "7", "W", "B", "B"},
        {Reading::RightFoot, "7", "W", "B", "C"},    {Reading::Wrist, "99", "S", "B", "b"},
        // Letters from the station.
        {Reading::Wrist, "B", "SW", "P", "P"},       {Reading::LeftFoot, "B", "SW", "B", "B"},
        {Reading::RightFoot, "B", "SW", "B", "B"},   {Reading::Wrist, "H", "SW", "H", "H"},
        {Reading::RightFoot, "L", "SW", "L", "L"},   {Reading::Wrist, "", "SW", "", ""},
        {Reading::LeftFoot, "HL", "SW", "HL", "HL"},
        // Neither letter nor number: judged low.
        {Reading::Wrist, "O.L.", "SW", "L", "l"},    {Reading::RightFoot, "x", "SW", "L", "M"},
        // Texts a lenient conversion would take for numbers are not numbers.
        {Reading::Wrist, "nan", "SW", "L", "l"},     {Reading::LeftFoot, "NaN", "SW", "L", "L"},
        {Reading::RightFoot, "inf", "SW", "L", "M"}, {Reading::Wrist, "-inf", "SW", "L", "l"},
        {Reading::Wrist, "1e999", "SW", "L", "l"},   {Reading::Wrist, "0x10", "SW", "L", "l"},
        {Reading::LeftFoot, "5abc", "SW", "L", "L"}, {Reading::RightFoot, "1,5", "SW", "L", "M"},
        {Reading::Wrist, " 7 ", "SW", "P", "p"},
    };
    for (const Case& c : cases) {
        const QString code = q(c.code);
        // A W in the test code asks for the wrist and an S for both feet. With code "S" a wrist
        // reading of 99 is therefore B, although it lies far above the limit.
        const bool required = c.which == Reading::Wrist ? code.contains(QLatin1Char('W')) : code.contains(QLatin1Char('S'));
        const Judgement j = JudgeReading(c.which, q(c.reading), required, 0.75, 10);
        EXPECT_EQ(j.code, q(c.expectCode)) << int(c.which) << " " << c.reading << " " << c.code;
        EXPECT_EQ(j.display, q(c.expectDisplay)) << int(c.which) << " " << c.reading << " " << c.code;
    }
    // The number is kept next to the verdict; 5.5 has an exact binary form, so comparing without a
    // tolerance works.
    EXPECT_EQ(JudgeReading(Reading::Wrist, q("5.5"), true, 1, 10).value, 5.5);
    EXPECT_EQ(JudgeReading(Reading::Wrist, q("P"), true, 1, 10).value, 0.0);
    // Whether the text was a number is reported even for a reading the test code does not require.
    EXPECT_FALSE(JudgeReading(Reading::Wrist, q("O.L."), false, 1, 10).converted);
    // The C library's strtod would accept these as not-a-number, infinity, an overflow or a
    // hexadecimal 16. The value has to be a plain 0 with converted false, so that no such special
    // number travels on with the judgement.
    for (const char* text : {"nan", "inf", "-inf", "1e999", "0x10"}) {
        const Judgement j = JudgeReading(Reading::Wrist, q(text), true, 0.75, 10);
        EXPECT_FALSE(j.converted) << text;
        EXPECT_EQ(j.value, 0.0) << text;
    }
}

// Each limit is chosen by itself: the employee's own (WSLO1 and its like), then the department's
// (WSLo and its like), then the site default, then a built-in number. Zero means not set at every
// stage.
TEST(Judgement, EffectiveLimitChainAndTestCode) {
    EmployeeRecord r;
    DefaultLimits d{0.8, 12, 0.9, 40, q("W")};
    EXPECT_EQ(EffectiveLimits(r, d), (Limits{0.8, 12, 0.9, 40}));
    // With the site defaults at zero too, the built-in 0.75, 10, 0.75 and 35 remain.
    EXPECT_EQ(EffectiveLimits(r, DefaultLimits{0, 0, 0, 0, {}}), (Limits{0.75, 10, 0.75, 35}));
    // The department sets two of the four limits, so the other two still come from the defaults: 1
    // and 50 are taken over, 12 and 0.9 stay.
    r.WSLo = 1; r.SHHi = 50;
    EXPECT_EQ(EffectiveLimits(r, d), (Limits{1, 12, 0.9, 50}));
    // The employee's own values win even where they are smaller: 0.5 replaces the department's 1,
    // and 20 replaces its 50.
    r.WSLO1 = 0.5; r.SHHI1 = 20;
    EXPECT_EQ(EffectiveLimits(r, d), (Limits{0.5, 12, 0.9, 20}));

    struct Case { const char* own; const char* dept; const char* deflt; const char* code; };
    // The test code follows the same order. A text that is empty or just blanks is passed over,
    // and SW is used when nothing is left. Own and department codes are turned to upper case, but
    // the default is taken as it stands, which is why "w" stays "w".
    for (const Case& c : {Case{"sw", "S", "W", "SW"}, Case{" ", "s", "W", "S"}, Case{"", " ", "w", "w"},
                          Case{" ", "", "", "SW"}, Case{"  ", "  ", "  ", "SW"}}) {
        EmployeeRecord e;
        e.ESDTest1 = q(c.own);
        e.ESDTest2 = q(c.dept);
        EXPECT_EQ(TestCode(e, DefaultLimits{0.75, 10, 0.75, 35, q(c.deflt)}), q(c.code)) << c.own << c.dept << c.deflt;
    }
}

// The connection text decides the dialect: the MySQL name, in whatever case it is written here,
// gets LIMIT 1 and id as the first column, while the other two get TOP 1 and timedate first.
TEST(Recording, TableStatementsByDialect) {
    const QString columns = q("timedate, id, cardno, emp_id, emp_name, dept_id, sup_id, sup_name, WS, LF, RF, WSVal, "
                              "LFVal, RFVal, WSLo, WSHi, SHLo, SHHi, stnNo, test_date, result, shift, jobtitle, dept_desc");
    // Swaps the first two columns by cutting "timedate, id" off the front and putting the reversed
    // pair there, so that the rest of the list is written down once.
    const QString idFirst = q("id, timedate") + columns.mid(QStringLiteral("timedate, id").size());
    EXPECT_EQ(ResultRecorder::ResultTableStatement(q("dsn=esdmysql;")), q("SELECT ") + idFirst + q(" FROM ESDResult LIMIT 1"));
    EXPECT_EQ(ResultRecorder::ResultTableStatement(q("DSN=ESDMSSQL;")), q("SELECT TOP 1 ") + columns + q(" FROM ESDResult"));
    EXPECT_EQ(ResultRecorder::ResultTableStatement(q("ESDs")), q("SELECT TOP 1 ") + columns + q(" FROM ESDResult"));
    // The id is the stamp's digits from the two-digit year to the seconds, followed by the
    // fraction times 1000, rounded and padded to at least three digits. Here 180305140709 is
    // followed by 1000, because 0.9996 rounds up to a fourth digit; with 0.0 it is followed by
    // 000. The stamp's own .567 plays no part. The result needs 64 bits.
    EXPECT_EQ(ResultRecorder::RowId(q("2018-03-05 14:07:09.567"), 0.9996).value, 1803051407091000LL);
    EXPECT_EQ(ResultRecorder::RowId(q("2018-03-05 14:07:09.567"), 0.0).value, 180305140709000LL);
}

// On success the value is the number written out again, without blanks or leading zeros. On
// failure it is the received text unchanged, with error 13 for text that is no whole number and 6
// for a number beyond 32 bits: 2147483647 still passes, 2147483648 does not.
TEST(CardAsInteger, Forms) {
    struct Case { const char* card; const char* value; int error; };
    const Case cases[] = {
        {"0012345", "12345", 0},          {" 42 ", "42", 0},      {"-0005", "-5", 0},
        {"2147483647", "2147483647", 0},  {"12A", "12A", 13},     {"", "", 13},
        {"12.5", "12.5", 13},             {"2147483648", "2147483648", 6},
        {"12345678901", "12345678901", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        const DbOutcome<QString> got = CardAsInteger(q(c.card));
        EXPECT_EQ(got.value, q(c.value));
        EXPECT_EQ(got.error.number, c.error);
    }
}

// What the station is told, from what the evaluation found out.
TEST(Reply, Cases) {
    // The first text answers "#OK#" and the second "Training: NOT REQUIRED". With both set alike,
    // the station cannot tell the two apart.
    const TrainingTexts certified{q("Training: CERTIFIED"), q("Training: CERTIFIED")};
    const TrainingTexts asTheyCome{q("Training: OK"), q("Training: NOT REQUIRED")};
    // Builds the facts of a plain pass, so that a case below states just what differs from it.
    auto facts = [&] {
        ReplyFacts f;
        // Names come padded to 16 characters and the reply uses the first 15, hence the four
        // blanks after "Anna Keller" in the expected texts.
        f.name = q("Anna Keller").leftJustified(16);
        f.empId = q("E173644");
        f.letters = {q("p"), q("P"), q("Q")};
        f.code = q("SW");
        f.stamp = q("26/12/13 07:30:00");
        f.trainingTexts = certified;
        return f;
    };
    struct Case {
        const char* name;
        std::function<void(ReplyFacts&)> set;
        ReplyKind kind;
        const char* text;  // before "@" and the stamp
    };
    // The checks run in a fixed order: sixty hours, seven days, access, training, exit. The first
    // refusal decides the reply. For the hours -1 is a refusal and 0 is not; for access just a 1
    // without an error lets the person in, and not even that helps a name that is not in the
    // database. Those refusals show xxx and keep the test code, whereas failed training shows xxxx
    // without it.
    const Case cases[] = {
        {"normal", [](ReplyFacts&) {}, ReplyKind::Normal, "Anna Keller    $pPQSW"},
        {"EMPID leads", [](ReplyFacts& f) { f.leadWithEmpId = true; }, ReplyKind::Normal, "E173644$pPQSW"},
        {"EMPID cut to 15", [](ReplyFacts& f) { f.leadWithEmpId = true; f.empId = q("E1234567890123456789"); },
         ReplyKind::Normal, "E12345678901234$pPQSW"},
        {"long name cut", [](ReplyFacts& f) { f.name = q("Maximilian Oberhofer"); }, ReplyKind::Normal,
         "Maximilian Ober$pPQSW"},
        {"one letter fewer", [](ReplyFacts& f) { f.letters[0].clear(); }, ReplyKind::Normal, "Anna Keller    $PQSW"},
        {"sixty hours", [](ReplyFacts& f) { f.workingHourCheck = true; f.sixty = -1; }, ReplyKind::SixtyHours,
         "60Hours-Anna Keller    $xxxSW"},
        {"seven days", [](ReplyFacts& f) { f.workingHourCheck = true; f.seven = -1; }, ReplyKind::SevenDays,
         "7Days-Anna Keller    $xxxSW"},
        {"both limits: sixty hours", [](ReplyFacts& f) { f.workingHourCheck = true; f.sixty = f.seven = -1; },
         ReplyKind::SixtyHours, "60Hours-Anna Keller    $xxxSW"},
        {"limits not checked", [](ReplyFacts& f) { f.sixty = f.seven = -1; }, ReplyKind::Normal, "Anna Keller    $pPQSW"},
        {"no answer is no refusal", [](ReplyFacts& f) { f.workingHourCheck = true; f.sixty = f.seven = 0; },
         ReplyKind::Normal, "Anna Keller    $pPQSW"},
        {"access allowed", [](ReplyFacts& f) { f.entryAuthorisedOnly = true; f.access = {false, 1}; },
         ReplyKind::Normal, "Anna Keller    $pPQSW"},
        {"access denied", [](ReplyFacts& f) { f.entryAuthorisedOnly = true; f.access = {false, 0}; },
         ReplyKind::AccessDenied, "Access Denied-Anna Keller    $xxxSW"},
        {"access check failed", [](ReplyFacts& f) { f.entryAuthorisedOnly = true; f.access = {true, 1}; },
         ReplyKind::AccessDenied, "Access Denied-Anna Keller    $xxxSW"},
        {"access, not in database",
         [](ReplyFacts& f) { f.entryAuthorisedOnly = true; f.access = {false, 1}; f.name = q("Not IN DATABASE "); },
         ReplyKind::AccessDenied, "Access Denied-Not IN DATABASE$xxxSW"},
        {"working time before access",
         [](ReplyFacts& f) { f.workingHourCheck = true; f.seven = -1; f.entryAuthorisedOnly = true; },
         ReplyKind::SevenDays, "7Days-Anna Keller    $xxxSW"},
        {"exit", [](ReplyFacts& f) { f.exit = true; }, ReplyKind::Exit, "Exit - Anna Keller    $bBC-"},
        {"exit, EMPID", [](ReplyFacts& f) { f.exit = true; f.leadWithEmpId = true; }, ReplyKind::Exit,
         "Exit - E173644$bBC-"},
        {"training OK", [](ReplyFacts& f) { f.trainingSite = true; f.training = {false, q("#OK#")}; },
         ReplyKind::TrainingPassed, "Anna Keller    $pPQSW^Training: CERTIFIED"},
        {"training not required",
         [](ReplyFacts& f) { f.trainingSite = true; f.training = {false, q("Training: NOT REQUIRED")}; },
         ReplyKind::TrainingPassed, "Anna Keller    $pPQSW^Training: CERTIFIED"},
        {"training OK, texts as they come",
         [&](ReplyFacts& f) { f.trainingSite = true; f.training = {false, q("#OK#")}; f.trainingTexts = asTheyCome; },
         ReplyKind::TrainingPassed, "Anna Keller    $pPQSW^Training: OK"},
        {"training not required, texts as they come",
         [&](ReplyFacts& f) {
             f.trainingSite = true;
             f.training = {false, q("Training: NOT REQUIRED")};
             f.trainingTexts = asTheyCome;
         },
         ReplyKind::TrainingPassed, "Anna Keller    $pPQSW^Training: NOT REQUIRED"},
        {"training expired",
         [](ReplyFacts& f) { f.trainingSite = true; f.training = {false, q("overdue (2026-Dec-12)")}; },
         ReplyKind::TrainingFailed, "Anna Keller    $xxxx^overdue (2026-Dec-12)"},
        {"training lookup failed", [](ReplyFacts& f) { f.trainingSite = true; f.training = {true, q("#OK#")}; },
         ReplyKind::TrainingFailed, "Anna Keller    $xxxx^"},
        {"training replaces the exit reply",
         [](ReplyFacts& f) { f.trainingSite = true; f.exit = true; f.training = {false, q("#OK#")}; },
         ReplyKind::TrainingPassed, "Anna Keller    $pPQSW^Training: CERTIFIED"},
        {"no training at direction 2",
         [](ReplyFacts& f) { f.trainingSite = true; f.exit = true; f.direction = 2; },
         ReplyKind::Exit, "Exit - Anna Keller    $bBC-"},
        {"access refused before training",
         [](ReplyFacts& f) { f.trainingSite = true; f.entryAuthorisedOnly = true; f.access = {false, 0}; },
         ReplyKind::AccessDenied, "Access Denied-Anna Keller    $xxxSW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for every case, since set changes the facts in place and nothing may carry
        // over to the next one.
        ReplyFacts f = facts();
        c.set(f);
        const Reply r = ComposeReply(f);
        EXPECT_EQ(int(r.kind), int(c.kind));
        EXPECT_EQ(r.text, q(c.text) + q("@26/12/13 07:30:00"));
    }
}

// The questions are asked only when their answer can change the reply.
TEST(Reply, WhichQuestionsAreAsked) {
    // One set of facts is changed step by step, so each expectation depends on the lines before it
    // and the order must be kept.
    ReplyFacts f;
    f.name = q("Anna Keller").leftJustified(16);
    EXPECT_FALSE(ReplyNeedsAccess(f));
    EXPECT_FALSE(ReplyNeedsTraining(f));
    f.entryAuthorisedOnly = true;
    EXPECT_TRUE(ReplyNeedsAccess(f));
    f.trainingSite = true;
    // ReplyNeedsTraining looks at the access answer, so the access question has to be asked and
    // its answer stored before this one.
    f.access = {false, 1};
    EXPECT_TRUE(ReplyNeedsTraining(f));
    f.access = {false, 0};
    EXPECT_FALSE(ReplyNeedsTraining(f));  // refused already
    // Access is no longer checked, so the refusal still stored in f.access does not count;
    // direction 2 alone rules out the training question now.
    f.entryAuthorisedOnly = false;
    f.direction = 2;
    EXPECT_FALSE(ReplyNeedsTraining(f));
    // Back to a direction with training, so that the sixty-hours refusal is the one reason left
    // for not asking.
    f.direction = 0;
    f.workingHourCheck = true;
    f.sixty = -1;
    EXPECT_FALSE(ReplyNeedsTraining(f));
    // The hours are judged before access, so a refusal there makes the access answer irrelevant as
    // well.
    f.entryAuthorisedOnly = true;
    EXPECT_FALSE(ReplyNeedsAccess(f));
}

}  // namespace
