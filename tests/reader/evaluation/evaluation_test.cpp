/*
 * Drives a reader's evaluation of test records end to end and checks the reply, the panel, the
 * error log and the rows written, on both database engines. A bench builds fresh demo databases
 * and the parts an evaluation needs, sets the site's options and hands records to the evaluation.
 * The PC clock, the tick and the training answers are fixed, so replies, row ids and log entries
 * can be compared literally. Tables of cases cover normal replies and failing steps; single tests
 * follow one slot through several records, since its panel and its test code carry over from one
 * record to the next.
 */
#include "reader/evaluation/evaluation.h"
#include "support/qtprint.h"

#include "reader/editions/editions.h"
#include "support/reference.h"

#include "support/evaluationbench.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {

// The expected replies in the tables leave the stamp out and the checks append it. The error log
// writes the same moment as 13-Dec-2026 07:30:00.
const char* kT = "@26/12/13 07:30:00";  // the PC clock of these tests, as replies show it

// The reply with the tests' time stamp, or (reply null) none and why.
void ExpectReply(const Verdict& v, const char* reply) {
    if (reply) {
        // An ASSERT in a helper leaves only the helper: the calling test goes on with its later
        // checks. It has to come before the reply is dereferenced, which is undefined on an empty
        // optional.
        ASSERT_TRUE(v.reply.has_value()) << qPrintable(v.failure.Text());
        EXPECT_EQ(*v.reply, q(reply) + q(kT));
    } else {
        EXPECT_FALSE(v.reply.has_value());
        EXPECT_TRUE(v.failure);
    }
}

// The training database's procedure exists only on SQL Server.
class FakeTraining : public TrainingSource {
public:
    DbOutcome<std::optional<TrainingRow>> FirstRow(const QString&) override { return answer; }
    // A row or none, then the error. The answer stays in force for each call until a test replaces
    // it. The default, no row and no error, gives "^Training: CERTIFIED" in the reference edition
    // and "^Training: NOT REQUIRED" in the 800d one.
    DbOutcome<std::optional<TrainingRow>> answer{std::nullopt, {}};
};

// The defaults describe a site with no options, so a case names only the fields it changes. The
// fields don't all end in the same place: chkAccess goes to the console, the others to the
// settings.
struct Site {
    const char* coname = "";
    bool comanhour = false;
    const char* outputstr = "";
    bool chkAccess = false;
};

// A reader's evaluation on fresh demo databases, the site's administration
// database among them.
class Bench : public EvaluationBench {
public:
    // The administration database has to exist before Configure runs, because the access checks
    // and the attendance poster are built from its connection data.
    Bench(Backend backend, Site site = {}, EditionProfile edition = Reference())
        : EvaluationBench(backend, std::move(edition)), admin(backend, SchemaSet::Admin) {
        EXPECT_TRUE(admin.Error().isEmpty()) << qPrintable(admin.Error());
        adminSource = {admin.Info().connectionString, admin.Info().user, admin.Info().password, {}};
        Configure(site);
    }
    // Can be called again in the middle of a test to change the site. The evaluation goes first,
    // since it was built on the checks and the poster replaced here, and is made again last, when
    // all its parts and settings are in place. An override of the administration source lasts for
    // this call only; the next plain call returns to the working one.
    void Configure(Site site, std::optional<AdminSource> adminOverride = std::nullopt) {
        evaluator.reset();
        Connect(source);
        checks = std::make_unique<AdminChecks>(adminOverride.value_or(adminSource), AdminChecks::ErrorBox{});
        attendance = std::make_unique<AttendancePoster>(adminOverride.value_or(adminSource), AdminChecks::ErrorBox{});
        console.entryAuthorisedOnly = site.chkAccess;
        settings.companyName = q(site.coname);
        settings.workingHourCheck = site.comanhour;
        settings.outputStr = q(site.outputstr);
        evaluator = Make(*shared);
    }
    // The build's evaluation on these parts.
    std::unique_ptr<Evaluation> Make(SharedDatabase& database, TrainingSource* trainingSource = nullptr) {
        // The parts are handed over by reference, so they must outlive the evaluation made here.
        // The tick is a function that reads the bench's field at each call, so a test may change
        // the tick without building a new evaluation.
        return profile.makeEvaluation(EvaluationParts{database, *lookup, *recorder, *checks, *attendance,
                                                      trainingSource ? trainingSource : &training, console, logs,
                                                      [this] { return tick; }},
                                      settings);
    }
    Verdict Evaluate(TestRecord& t) {
        // The log quotes this text after " << ", and tests search for it there. It is set before
        // the evaluation because EvaluateTest may rewrite the card.
        if (t.quotedRecord.isEmpty()) t.quotedRecord = QStringLiteral("Result:") + t.card;
        return evaluator->EvaluateTest(t);
    }
    // The default readings pass for card 173644. The slot is 6 throughout, which is why the tests
    // look at panels[6] and at record 6 of the lookup. The test time stays empty, so the row's
    // times come from the clocks unless a test sets it.
    TestRecord Test(const char* card, const char* ws = "5.00", const char* lf = "8.00", const char* rf = "4.10",
                    const char* station = "ESD01") {
        TestRecord t;
        t.card = q(card);
        t.ws = q(ws);
        t.lf = q(lf);
        t.rf = q(rf);
        t.station = q(station);
        t.slot = 6;
        t.rawRecord = q("raw");
        return t;
    }

    FreshDatabase admin;
    std::optional<AdminSource> source;  // the reader's source, when not db's own name for it
    // Kept apart from any override, so that a later Configure can go back to the working
    // administration database.
    AdminSource adminSource;
    Settings settings;
    FakeTraining training;
    std::unique_ptr<AdminChecks> checks;
    std::unique_ptr<AttendancePoster> attendance;
    // Declared last so that it is destroyed first, before the checks, the poster, the training
    // source and the settings it was built on.
    std::unique_ptr<Evaluation> evaluator;
};

class EvaluationTest : public ::testing::TestWithParam<Backend> {};

TEST_P(EvaluationTest, ReplyTable) {
    struct Case {
        const char* name;
        Site site;
        const char* card;
        const char* ws;
        const char* lf;
        const char* rf;
        const char* station;
        const char* reply;  // before the time stamp
    };
    // The name fills exactly 15 characters before the $: "Anna Keller" gets four spaces,
    // "Maximilian Oberhofer" loses its last five letters. An EMPID is not padded. After the $ come
    // the results of ws, lf and rf and then the employee's test code, so "pPQSW" ends in the code
    // SW. Limits depend on the card: a ws of 7 gives h for 100001 but p for 173644. A refusal puts
    // xxx in place of the results and keeps the code.
    const Case cases[] = {
        {"normal", {}, "173644", "5.00", "8.00", "4.10", "ESD01", "Anna Keller    $pPQSW"},
        {"no own, department or default limits", {}, "173644", "7", "9", "23", "ESD01", "Anna Keller    $pPQSW"},
        {"not in database", {}, "555", "5.00", "8.00", "4.10", "ESD01", "Not IN DATABASE$pPQSW"},
        {"EMPID", {.outputstr = "EMPID"}, "173644", "5.00", "8.00", "4.10", "ESD01", "E173644$pPQSW"},
        {"EMPID, not in database", {.outputstr = "EMPID"}, "555", "5", "8", "4", "ESD01", "NotFound$pPQSW"},
        {"long name cut to 15", {}, "100001", "7", "8.00", "4.10", "ESD01", "Maximilian Ober$hPQSW"},
        {"short name padded", {}, "100003", "7", "8", "4.1", "ESD01", "Bob            $bPQS"},
        {"test code W", {}, "100002", "7", "99", "99", "ESD01", "Li Wei         $pBCW"},
        {"station letters", {}, "173644", "B", "B", "P", "ESD01", "Anna Keller    $PBPSW"},
        {"empty reading passes through", {}, "173644", "", "8", "4", "ESD01", "Anna Keller    $PQSW"},
        {"unreadable reading is low", {}, "173644", "O.L.", "8", "4", "ESD01", "Anna Keller    $lPQSW"},
        {"communication error", {}, "173644", "5", "8", "4", "ESD012345", "Communication Error$xxx"},
        {"sixty hours", {.comanhour = true}, "100009", "5", "8", "4", "ESD01", "60Hours-Sven Larsen    $xxxSW"},
        {"seven days", {.comanhour = true}, "100010", "5", "8", "4", "ESD01", "7Days-Mira Jovanovic $xxxSW"},
        {"both limits: sixty hours", {.comanhour = true}, "100011", "5", "8", "4", "ESD01", "60Hours-Paul Brenner   $xxxSW"},
        {"working time off", {}, "100009", "5", "8", "4", "ESD01", "Sven Larsen    $pPQSW"},
        {"access denied", {.chkAccess = true}, "100007", "5", "8", "4", "ESD01", "Access Denied-Carla Mendes   $xxxSW"},
        {"access allowed", {.chkAccess = true}, "100008", "5", "8", "4", "ESD01", "Tomas Novak    $bPQS"},
        {"access, not in database", {.chkAccess = true}, "555", "5", "8", "4", "ESD01", "Access Denied-Not IN DATABASE$xxxSW"},
        {"exit station", {}, "173644", "5", "8", "4", "EXIT01", "Exit - Anna Keller    $bBC-"},
        {"exit station, mixed case", {}, "173644", "5", "8", "4", "EXIT02", "Exit - Anna Keller    $bBC-"},
        {"exit by direction 2", {}, "173644", "5", "8", "4", "ESD01/2", "Exit - Anna Keller    $bBC-"},
        {"exit with EMPID", {.outputstr = "EMPID"}, "173644", "5", "8", "4", "EXIT01", "Exit - E173644$bBC-"},
        {"direction 1 is an entry", {}, "173644", "5", "8", "4", "ESD01/1", "Anna Keller    $pPQSW"},
        {"training passed", {.coname = "VOLANPG"}, "173644", "5", "8", "4", "ESD01", "Anna Keller    $pPQSW^Training: CERTIFIED"},
        {"training at an exit station", {.coname = "VOLANPG"}, "173644", "5", "8", "4", "EXIT01", "Anna Keller    $bBCSW^Training: CERTIFIED"},
        {"no training step at direction 2", {.coname = "VOLANPG"}, "173644", "5", "8", "4", "ESD01/2", "Exit - Anna Keller    $bBC-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each case, because a slot keeps its test code and panel from the record
        // before; a shared one would make the cases depend on their order.
        Bench bench(GetParam(), c.site);
        TestRecord t = bench.Test(c.card, c.ws, c.lf, c.rf, c.station);
        const Verdict v = bench.Evaluate(t);
        ASSERT_TRUE(v.reply.has_value()) << qPrintable(v.failure.Text());
        EXPECT_EQ(*v.reply, q(c.reply) + q(kT));
    }
}

TEST_P(EvaluationTest, TrainingFailedAndUnreachable) {
    Bench bench(GetParam(), {.coname = "VOLANPG"});
    // A row dated the day before the tests' clock fails the worker: xxxx replaces results and
    // code, and the row's text follows with its date in brackets.
    bench.training.answer = {TrainingRow{MakeDateTime(2026, 12, 12, 9, 0, 0), q("ESD course overdue")}, {}};
    TestRecord t = bench.Test("173644");
    EXPECT_EQ(*bench.Evaluate(t).reply, q("Anna Keller    $xxxx^ESD course overdue (2026-Dec-12)") + q(kT));
    // An error gives the same xxxx with nothing after the ^. At an entry the station still gets
    // this reply; at an exit station the same error leaves it without one, as WhereATestEndsTable
    // shows.
    bench.training.answer = {std::nullopt, DbError{2812, q("Could not find stored procedure")}};
    t = bench.Test("173644");
    EXPECT_EQ(*bench.Evaluate(t).reply, q("Anna Keller    $xxxx^") + q(kT));
    // An entry holds the error's number and text, then the quoted record after " << ", then the
    // raw record on a line of its own after two tabs.
    EXPECT_TRUE(bench.ErrCode().contains("2812: Could not find stored procedure << Result:173644\r\n\t\traw\r\n"));
}

TEST_P(EvaluationTest, ArgumentsComeBackChanged) {
    Bench bench(GetParam());
    TestRecord t = bench.Test("0012345", "5", "40", "x", " ESD01 /1");
    // The card arrives without its leading zeros and must still find the employee stored as
    // 0012345; the evaluation then writes the stored form back into the record.
    t.card = q("12345");
    ASSERT_TRUE(bench.Evaluate(t).reply);
    EXPECT_EQ(t.card, q("0012345"));
    // The space in front and the direction code are both gone: " ESD01 /1" comes back as "ESD01".
    EXPECT_EQ(t.station, q("ESD01"));
    // Each reading is overwritten with the letter of its result: 5 passes, 40 is too high, and x,
    // which is no number, counts as low.
    EXPECT_EQ(t.ws, q("P"));
    EXPECT_EQ(t.lf, q("H"));
    EXPECT_EQ(t.rf, q("L"));
    // The slot's code is read from the concrete class. A cast to a reference throws std::bad_cast
    // if the profile builds something else, so the test cannot pass by skipping the check.
    EXPECT_EQ(dynamic_cast<Evaluator&>(*bench.evaluator).SlotTestCode(6), q("SW"));
    EXPECT_EQ(bench.lookup->Record(6).emp_name, q("Hana Sato       "));  // padded for the reply
}

TEST_P(EvaluationTest, PanelModel) {
    Bench bench(GetParam());
    std::vector<int> changed;
    bench.console.panelChanged = [&](int slot) { changed.push_back(slot); };
    // One reading of each kind: 7 is above the upper limit of 5, 0.1 is below the lower limit of
    // 0.5, and 4.10 lies between 0.5 and 20.
    TestRecord t = bench.Test("100001", "7", "0.1", "4.10");
    t.testTime = q("05-Mar-2018 14:07:09");
    ASSERT_TRUE(bench.Evaluate(t).reply);
    // A reference, not a copy: the checks further down read the same panel after each later test
    // and see what that test changed.
    const PanelModel& p = bench.console.panels[6];
    EXPECT_EQ(p.cardNo, q("100001"));
    EXPECT_EQ(p.empId, q("E100001"));
    // The panel shows the full name; only the reply cuts it to 15 characters.
    EXPECT_EQ(p.name, q("Maximilian Oberhofer"));
    EXPECT_EQ(p.date, q("05-Mar-2018"));
    EXPECT_EQ(p.time, q("14:07:09"));
    EXPECT_EQ(p.dpt, q("PROD"));
    EXPECT_EQ(p.spv, q("SUP99"));
    EXPECT_EQ(p.shift, q("B"));
    EXPECT_EQ(p.station, q("ESD01"));
    EXPECT_EQ(p.results, (std::array<QString, 3>{q("H"), q("L"), q("P")}));
    EXPECT_EQ(p.resultColours[0], (Rgb{255, 0, 0}));
    EXPECT_EQ(p.resultColours[1], (Rgb{255, 180, 80}));
    EXPECT_EQ(p.resultColours[2], (Rgb{0, 255, 0}));
    EXPECT_FALSE(changed.empty());

    // An exit takes no account of the readings: the panel shows the word EXIT three times in a
    // colour of its own, although the values given would pass.
    t = bench.Test("173644", "5", "8", "4", "EXIT01");
    ASSERT_TRUE(bench.Evaluate(t).reply);
    EXPECT_EQ(p.results, (std::array<QString, 3>{q("EXIT"), q("EXIT"), q("EXIT")}));
    EXPECT_EQ(p.resultColours[0], (Rgb{185, 185, 255}));
    EXPECT_EQ(p.date, q("13-Dec-2026"));  // no test time: today

    // Only the site changes here. The panel reference stays in use afterwards, so the console has
    // to survive a new configuration.
    bench.Configure({.chkAccess = true});
    t = bench.Test("100007");
    ASSERT_TRUE(bench.Evaluate(t).reply);
    EXPECT_EQ(p.results, (std::array<QString, 3>{q("Denied"), q("Denied"), q("Denied")}));
    EXPECT_EQ(p.resultColours[1], (Rgb{255, 0, 0}));

    // Access checking is still on, but the overlong station name decides the outcome: the panel
    // shows xxx and not Denied. The name itself appears uncut.
    t = bench.Test("173644", "5", "8", "4", "ESD0123456");
    ASSERT_TRUE(bench.Evaluate(t).reply);
    EXPECT_EQ(p.results, (std::array<QString, 3>{q("xxx"), q("xxx"), q("xxx")}));
    EXPECT_EQ(p.station, q("ESD0123456"));
}

TEST_P(EvaluationTest, CommunicationErrorRecordsNothingAndKeepsThePreviousCode) {
    Bench bench(GetParam());
    TestRecord t = bench.Test("100002");
    ASSERT_TRUE(bench.Evaluate(t).reply);
    const int rows = bench.Rows("ESDResult");
    t = bench.Test("173644", "5", "8", "4", "TOOLONGNAME");
    t.rawRecord = q("Result:173644\r\n5 8 4 TOOLONGNAME #");
    // The code after xxx is the W the slot kept from card 100002, not the SW of card 173644, which
    // sent this record. On a slot without an earlier test the reply ends at xxx, as in ReplyTable.
    EXPECT_EQ(*bench.Evaluate(t).reply, q("Communication Error$xxxW") + q(kT));
    EXPECT_EQ(bench.Rows("ESDResult"), rows);
    // The raw record is logged with its own line break, so an entry can span more lines than
    // usual. That is why the failure tables count time stamps and not lines.
    EXPECT_TRUE(bench.ErrCode().endsWith("13-Dec-2026 07:30:00: CommErr\r\n\t\tResult:173644\r\n5 8 4 TOOLONGNAME #\r\n"));
}

// What happens when a step fails decides what the station sees and what is kept.
TEST_P(EvaluationTest, FailureTable) {
    struct Case {
        const char* name;
        Site site;
        QStringList setup;  // statements on the reader database
        const char* card;
        const char* ws;
        const char* station;
        // Points the administration source at a data source name that does not exist, so whatever
        // needs that database fails while the reader's own database works.
        bool badAdmin;
        // Removes only the attendance table, so the administration database still connects and
        // just the posting fails.
        bool dropAttendance;
        const char* reply;  // nullptr: no reply ("Test Again")
        int errorLines;     // in the ErrCode log, counting lines that start with a time stamp
        int resultRows;     // rows added to ESDResult
        int exitRows;       // rows added to exitresult
    };
    // A lost step does not always cost the reply. With ESDResult gone the station is still
    // answered, with exitresult gone it is not. Without the turnstile list the test gets no reply
    // and its row goes to exitresult, even for ESD01. A failed working-time check lets the worker
    // pass, but at TALVENORE no row is written, while elsewhere one is. A failed access check
    // refuses. The readings nan and inf are treated like O.L.: low, with two log entries.
    const Case cases[] = {
        {"DEFAULT row unreadable", {}, {q("UPDATE employee SET esdtesting = NULL WHERE card_no = 'DEFAULT'")},
         "173644", "5", "ESD01", false, false, "Anna Keller    $pPQSW", 1, 1, 0},
        {"card not a whole number", {}, {}, "12A", "5", "ESD01", false, false, "Not IN DATABASE$pPQSW", 1, 1, 0},
        {"direction code not a number", {}, {}, "173644", "5", "ESD01/x", false, false, "Anna Keller    $pPQSW", 1, 1, 0},
        {"reading neither letter nor number", {}, {}, "173644", "O.L.", "ESD01", false, false, "Anna Keller    $lPQSW", 2, 1, 0},
        {"reading nan", {}, {}, "173644", "nan", "ESD01", false, false, "Anna Keller    $lPQSW", 2, 1, 0},
        {"reading inf", {}, {}, "173644", "inf", "ESD01", false, false, "Anna Keller    $lPQSW", 2, 1, 0},
        {"turnstile list missing", {}, {q("DROP TABLE turnstilelist")}, "173644", "5", "ESD01", false, false, nullptr, 3, 0, 1},
        {"working-time check fails, TALVENORE", {.coname = "TALVENORE", .comanhour = true}, {}, "173644", "5", "ESD01",
         true, false, "Anna Keller    $pPQSW", 2, 0, 0},
        {"working-time check fails elsewhere", {.comanhour = true}, {}, "173644", "5", "ESD01", true, false,
         "Anna Keller    $pPQSW", 2, 1, 0},
        {"attendance fails", {.coname = "TALVENORE"}, {}, "173644", "5", "ESD01", false, true, "Anna Keller    $pPQSW", 1, 1, 0},
        {"access check fails", {.chkAccess = true}, {}, "100004", "5", "ESD01", false, false,
         "Access Denied-Nora Quinn     $xxxSW", 1, 1, 0},
        {"result table missing", {}, {q("DROP TABLE ESDResult")}, "173644", "5", "ESD01", false, false,
         "Anna Keller    $pPQSW", 1, 0, 0},
        {"exit table missing", {}, {q("DROP TABLE exitresult")}, "173644", "5", "EXIT01", false, false, nullptr, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(GetParam(), c.site);
        // The bench has already configured itself with the working source, so this second call
        // replaces the checks and the poster with ones on the broken source.
        if (c.badAdmin) bench.Configure(c.site, AdminSource{q("dsn=nosuchadmin;"), q("sa"), q("vadurez"), {}});
        if (c.dropAttendance) bench.admin.Exec(q("DROP TABLE attendancedetail"));
        // A table that the setup drops cannot be counted, so its row check is left out. The
        // comparison is by the exact text of the statement: a case that drops the table in other
        // words would still be counted and fail.
        const bool resultTable = !c.setup.contains(q("DROP TABLE ESDResult"));
        const bool exitTable = !c.setup.contains(q("DROP TABLE exitresult"));
        const int results = resultTable ? bench.Rows("ESDResult") : 0;
        const int exits = exitTable ? bench.Rows("exitresult") : 0;
        // Runs after the first counts, which need the tables as they were.
        for (const QString& sql : c.setup) bench.db.Exec(sql);

        TestRecord t = bench.Test(c.card, c.ws, "8", "4", c.station);
        const Verdict v = bench.Evaluate(t);
        ExpectReply(v, c.reply);
        const QByteArray log = bench.ErrCode();
        EXPECT_EQ(log.count("13-Dec-2026 07:30:00: "), c.errorLines) << log.constData();
        // Each entry must end with the raw record, so the two counts have to agree; an entry
        // written without it shows up here.
        EXPECT_EQ(log.count("\r\n\t\traw\r\n"), c.errorLines) << log.constData();
        if (c.errorLines) {
            EXPECT_TRUE(log.contains(QByteArray(" << Result:" + QByteArray(c.card) + "\r\n"))) << log.constData();
            EXPECT_FALSE(bench.console.errorText.isEmpty());
        }
        if (resultTable) {
            EXPECT_EQ(bench.Rows("ESDResult") - results, c.resultRows);
        }
        if (exitTable) {
            EXPECT_EQ(bench.Rows("exitresult") - exits, c.exitRows);
        }
    }
}

// Where a test ends decides what the panel shows and whether the window is
// told: a test that ends before its results are shown leaves them as they were.
TEST_P(EvaluationTest, WhereATestEndsTable) {
    using Results = std::array<QString, 3>;
    // The empty results are three null strings. QString treats null and empty as equal, so they
    // match a panel that was never filled in.
    const Results none, exit{q("EXIT"), q("EXIT"), q("EXIT")}, garbled{q("xxx"), q("xxx"), q("xxx")};
    struct Case {
        const char* name;
        Site site;
        QStringList setup;       // statements on the reader database
        bool journalUnwritable;  // a row the database refuses is kept nowhere
        bool trainingFails;
        const char* station;
        const char* reply;  // nullptr: no reply ("Test Again")
        const char* panelName;
        Results results;
        int panelChanges;
        int errorLines;
    };
    // The rows go from the earliest end to the latest. A refused row ends the test before even the
    // name is shown; the turnstile list fails after the name but before the results; a training
    // error at an exit comes after the results, so the window is told although no reply goes out.
    // The first row differs from the missing result table in FailureTable only in its journal:
    // there the station is answered, here it is not.
    const Case cases[] = {
        {"row kept nowhere", {}, {q("DROP TABLE ESDResult")}, true, false, "ESD01", nullptr, "", none, 0, 1},
        {"exit row refused", {}, {q("DROP TABLE exitresult")}, false, false, "EXIT01", nullptr, "", none, 0, 1},
        {"turnstile list unreadable", {}, {q("DROP TABLE turnstilelist")}, false, false, "ESD01", nullptr,
         "Anna Keller", none, 0, 3},
        {"training unreadable at an exit", {.coname = "VOLANPG"}, {}, false, true, "EXIT01", nullptr, "Anna Keller",
         exit, 1, 1},
        {"communication error", {}, {}, false, false, "ESD0123456", "Communication Error$xxx", "Anna Keller", garbled,
         1, 1},
        {"answered", {}, {}, false, false, "ESD01", "Anna Keller    $pPQSW", "Anna Keller",
         Results{q("P"), q("P"), q("P")}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(GetParam(), c.site);
        for (const QString& sql : c.setup) bench.db.Exec(sql);
        // The folder "missing" is not created, so the journal's file has nowhere to go. The
        // journal is built for each case but handed to a recorder only where the case asks for it.
        RowJournal journal(bench.logDir.path() + q("/missing/journal.db"));
        if (c.journalUnwritable) {
            // The same order as in Configure: the evaluation is released before the recorder it
            // was built on is replaced, then made again on the new one.
            bench.evaluator.reset();
            bench.recorder =
                std::make_unique<ResultRecorder>(*bench.shared, bench.console, [] { return 0.5; }, &journal);
            bench.evaluator = bench.Make(*bench.shared);
        }
        if (c.trainingFails)
            bench.training.answer = {std::nullopt, DbError{2812, q("Could not find stored procedure")}};
        int changes = 0;
        // A call for a slot other than 6 adds 100, so it can never be mistaken for the 0 or 1
        // changes the cases expect.
        bench.console.panelChanged = [&](int slot) { changes += slot == 6 ? 1 : 100; };

        TestRecord t = bench.Test("173644", "5", "8", "4", c.station);
        const Verdict v = bench.Evaluate(t);
        ExpectReply(v, c.reply);
        const PanelModel& panel = bench.console.panels[6];
        EXPECT_EQ(panel.name, q(c.panelName));
        EXPECT_EQ(panel.results, c.results);
        EXPECT_EQ(changes, c.panelChanges);
        const QByteArray log = bench.ErrCode();
        EXPECT_EQ(log.count("13-Dec-2026 07:30:00: "), c.errorLines) << log.constData();
    }
}

TEST_P(EvaluationTest, UnreachableDatabaseGivesNoReply) {
    Bench bench(GetParam());
    // Only the evaluation's own database is out of reach; the lookup and the recorder are still
    // the bench's. It is declared before the evaluation and so outlives it.
    SharedDatabase down(q("dsn=nosuchsource;"), {}, {});
    const std::unique_ptr<Evaluation> evaluation = bench.Make(down);
    Evaluation& evaluator = *evaluation;
    TestRecord t = bench.Test("173644");
    // Bench::Evaluate would run the bench's own evaluation, so EvaluateTest is called directly and
    // the quoted record has to be filled in by hand.
    t.quotedRecord = q("Result:173644");
    const Verdict v = evaluator.EvaluateTest(t);
    EXPECT_FALSE(v.reply.has_value());
    EXPECT_TRUE(v.failure);
    EXPECT_TRUE(bench.ErrCode().contains(" << Result:173644\r\n\t\traw\r\n"));
}

TEST_P(EvaluationTest, MissingResultTableIsShownToTheOperator) {
    Bench bench(GetParam());
    bench.db.Exec(q("DROP TABLE ESDResult"));
    TestRecord t = bench.Test("173644");
    ASSERT_TRUE(bench.Evaluate(t).reply);
    // The station has its reply all the same; the failure goes to the operator as a single message
    // and to the log.
    ASSERT_EQ(bench.messages.size(), 1);
    EXPECT_TRUE(bench.messages[0].startsWith(q("Error OpenResultTbl:\r\n")));
    EXPECT_TRUE(bench.ErrCode().contains(": ESDResult row: ")) << bench.ErrCode().constData();
}

// A data source named for neither engine: the row goes in and nobody is told otherwise.
TEST(EvaluationMariaDb, SourceNamedForNeitherDialectRecordsWithoutComplaint) {
    Bench bench(Backend::MariaDb);
    // Has to be set before Configure, which connects with it.
    bench.source = AdminSource{q("ESDs"), q("kelvane"), q("kelvane"), {}};
    bench.Configure({});
    // Both calls return an error that tests false when there is none, so EXPECT_FALSE means
    // success here, and EXPECT_TRUE after the table is dropped means failure.
    ASSERT_FALSE(bench.shared->ConnectDatabase());
    EXPECT_FALSE(bench.recorder->OpenResultTable());
    TestRecord t = bench.Test("173644");
    ASSERT_TRUE(bench.Evaluate(t).reply);
    EXPECT_EQ(bench.Rows("ESDResult"), 1);
    EXPECT_TRUE(bench.messages.isEmpty()) << qPrintable(bench.messages.join(q("\n")));
    EXPECT_FALSE(bench.ErrCode().contains("OpenResultTbl")) << bench.ErrCode().constData();

    // Without the table, both forms fail: the operator is told, at start-up and at the test.
    bench.db.Exec(q("DROP TABLE ESDResult"));
    EXPECT_TRUE(bench.recorder->OpenResultTable());
    t = bench.Test("173644");
    ASSERT_TRUE(bench.Evaluate(t).reply);
    EXPECT_EQ(bench.messages.size(), 2);
}

// The server drops the reader's connection just after it answered, as a
// restart in the middle of a rush does: that test gets no verdict and leaves
// no row, and once the database may be tried again tests are recorded on a
// new connection.
TEST(EvaluationMariaDb, ConnectionDroppedInARushIsOpenedAnew) {
    Bench bench(Backend::MariaDb);
    TestRecord t = bench.Test("173644");
    ASSERT_TRUE(bench.Evaluate(t).reply);

    DbCursor c;
    // Lists the connections to this test's database except the one asking, so the reader's
    // connection is killed and the bench's own stays usable for the checks.
    ASSERT_FALSE(bench.db.Connection().Query(
        q("SELECT id FROM information_schema.processlist WHERE id <> CONNECTION_ID() AND db = DATABASE()"), {}, c));
    QStringList ids;
    while (c.Next()) ids << c.Value(0).value.toString();
    // The ids are collected and the cursor closed before the KILL statements go out on the same
    // connection.
    c.Close();
    ASSERT_FALSE(ids.isEmpty());
    for (const QString& id : ids) bench.db.Exec(q("KILL ") + id);

    t = bench.Test("173644");
    const Verdict dropped = bench.Evaluate(t);
    EXPECT_FALSE(dropped.reply.has_value());
    EXPECT_TRUE(dropped.failure.Unreachable()) << qPrintable(dropped.failure.Text());
    EXPECT_TRUE(bench.ErrCode().contains(" << Result:173644")) << bench.ErrCode().constData();
    // Still the one row of the first test: the dropped test wrote nothing.
    EXPECT_EQ(bench.Rows("ESDResult"), 1);

    QElapsedTimer clock;
    clock.start();
    std::optional<QString> reply;
    // After a failure the database is not tried again at once, so tests may go unanswered for a
    // while. The loop allows the probe interval plus three seconds and pauses 200 ms between
    // attempts.
    while (!reply && clock.elapsed() < (SharedDatabase::kProbeSeconds + 3) * 1000) {
        t = bench.Test("100001");
        reply = bench.Evaluate(t).reply;
        if (!reply) QThread::msleep(200);
    }
    ASSERT_TRUE(reply.has_value());
    // The default ws of 5.00 lies exactly on the upper limit of 5 and still passes, where 7 gives
    // h.
    EXPECT_TRUE(reply->startsWith(q("Maximilian Ober$pPQSW"))) << qPrintable(*reply);
    // One row from before the break and one from the answered attempt; the attempts without a
    // reply left none.
    EXPECT_EQ(bench.Rows("ESDResult"), 2);
}

// The rows as reports read them back.
TEST_P(EvaluationTest, ResultRowColumns) {
    Bench bench(GetParam());
    TestRecord t = bench.Test("100001", "7", "0.6", "B");
    t.testTime = q("05-Mar-2018 14:07:09");
    ASSERT_TRUE(bench.Evaluate(t).reply);

    const auto row = ReadRow(bench.db.Connection(), q("ESDResult"), kResultColumns, q("cardno = ?"), {q("100001")});
    ASSERT_TRUE(row);
    auto text = [&](const char* column) { return row->Text(column); };
    auto number = [&](const char* column) { return row->Number(column); };
    // The test time has whole seconds only. The .567 is the last three digits of the bench's tick.
    EXPECT_EQ(text("timedate"), q("2018-03-05 14:07:09.567"));
    // The test time written as yyMMddHHmmss, 180305140709, with three more digits, here 500,
    // behind it. The number is too large for 32 bits.
    EXPECT_EQ(row->Whole("id"), 180305140709500LL);
    ExpectDemoTestRow(*row);
    EXPECT_EQ(text("stnNo"), q("ESD01"));
    EXPECT_EQ(number("WSLo") + number("WSHi") + number("SHLo") + number("SHHi"), 0.5 + 5 + 0.5 + 20);
}

TEST_P(EvaluationTest, ResultRowValues) {
    Bench bench(GetParam());
    // Each case looks at one column of the row that its card, ws and tick produce.
    struct Case { const char* card; const char* ws; quint32 tick; const char* column; const char* value; };
    const Case cases[] = {
        {"100004", "5", 1234567, "shift", " "},        // null shift
        {"100002", "5", 1234567, "shift", ""},         // empty shift
        {"100005", "5", 1234567, "dept_id", "NOSUCH-DEPARTMENT-CO"},
        {"555", "5", 1234567, "emp_name", "Not IN DATABASE"},
        {"555", "5", 1234567, "emp_id", "NotFound"},
        {"173644", "B", 1234567, "WS", "P"},
        {"173644", "B", 1234567, "result", "Pass"},
        {"173644", "5", 42, "timedate", ".42"},
    };
    for (const Case& c : cases) {
        // Leaves the table with just the row of the current case, so the query further down needs
        // no condition.
        bench.db.Exec(q("DELETE FROM ESDResult"));
        bench.tick = c.tick;
        TestRecord t = bench.Test(c.card, c.ws);
        t.testTime = q("05-Mar-2018 14:07:09");
        ASSERT_TRUE(bench.Evaluate(t).reply);
        DbCursor cursor;
        ASSERT_FALSE(bench.db.Connection().Query(QStringLiteral("SELECT %1 FROM ESDResult").arg(q(c.column)), {}, cursor));
        ASSERT_TRUE(cursor.Next()) << c.card;
        const QVariant v = cursor.Value(0).value;
        // Depending on the engine and driver the time arrives as a date-time or as text; both are
        // brought to text for the comparison.
        const QString got = v.typeId() == QMetaType::QDateTime ? v.toDateTime().toString(q("yyyy-MM-dd HH:mm:ss.zzz"))
                                                               : v.toString();
        // A tick of 42 is appended without leading zeros, which makes it .42 of a second, or 420
        // milliseconds, and not 42. Both spellings are the same moment. The ".42" in the case
        // table only marks the case and is not compared.
        if (QByteArray(c.column) == "timedate")
            EXPECT_TRUE(got == q("2018-03-05 14:07:09.42") || got == q("2018-03-05 14:07:09.420")) << qPrintable(got);
        else
            EXPECT_EQ(got, q(c.value)) << c.card << " " << c.column;
    }
}

// A card not in the database leaves its texts empty, and reports select on ''.
TEST_P(EvaluationTest, EmptyTextsAreWrittenAsEmptyNotNull) {
    Bench bench(GetParam());
    // The first station makes an entry and the second, with direction 2, an exit, so each of the
    // two tables receives one row.
    for (const char* station : {"ESD01", "ESD01/2"}) {
        TestRecord t = bench.Test("555", "5", "8", "4", station);
        ASSERT_TRUE(bench.Evaluate(t).reply);
    }
    for (const char* table : {"ESDResult", "exitresult"}) {
        DbCursor c;
        // In SQL a NULL does not equal '', so a NULL in one of these columns would bring the count
        // down to 0.
        ASSERT_FALSE(bench.db.Connection().Query(
            QStringLiteral("SELECT COUNT(*) FROM %1 WHERE cardno = '555' AND dept_id = '' AND sup_id = '' AND "
                           "sup_name = '' AND shift = '' AND jobtitle = '' AND dept_desc = ''").arg(q(table)),
            {}, c));
        ASSERT_TRUE(c.Next());
        EXPECT_EQ(c.Value(0).value.toInt(), 1) << table;
    }
}

TEST_P(EvaluationTest, UnwritableValuesAreLoggedByColumn) {
    Bench bench(GetParam());
    TestRecord t = bench.Test("173644");
    t.testTime = q("31-Feb-2018 10:00:00");  // no such day
    ASSERT_TRUE(bench.Evaluate(t).reply);
    const QByteArray log = bench.ErrCode();
    // All three columns are derived from the test time, so one impossible date gives an entry for
    // each of them.
    for (const char* column : {": timedate: ", ": id: ", ": test_date: "})
        EXPECT_TRUE(log.contains(column)) << column << "\n" << log.constData();
    EXPECT_EQ(bench.Rows("ESDResult"), 1);  // the rest of the test is kept

    // SQLite does not enforce the declared length of a text column, so 200 digits are refused only
    // on MariaDB.
    if (GetParam() == Backend::MariaDb) {
        // A value the column cannot hold: the server's message names it.
        t = bench.Test(QByteArray(200, '7').constData());
        ASSERT_TRUE(bench.Evaluate(t).reply);
        EXPECT_TRUE(bench.ErrCode().contains("ESDResult row: ")) << bench.ErrCode().constData();
        EXPECT_TRUE(bench.ErrCode().contains("cardno")) << bench.ErrCode().constData();
    }
}

TEST_P(EvaluationTest, RowWithoutTestTimeTakesServerAndPcClocks) {
    Bench bench(GetParam());
    TestRecord t = bench.Test("173644");
    ASSERT_TRUE(bench.Evaluate(t).reply);
    DbCursor c;
    ASSERT_FALSE(bench.db.Connection().Query(q("SELECT timedate, test_date FROM ESDResult"), {}, c));
    ASSERT_TRUE(c.Next());
    const QVariant td = c.Value(0).value;
    const QDateTime stamp = td.typeId() == QMetaType::QDateTime
                                ? td.toDateTime()
                                : QDateTime::fromString(td.toString(), q("yyyy-MM-dd HH:mm:ss.zzz"));
    // The server's own clock; an SQLite file's server is the PC.
    const QDateTime server = GetParam() == Backend::Sqlite ? Now() : QDateTime::currentDateTime();
    // Five seconds allow for the time between writing the row and reading the clock here.
    EXPECT_LE(std::abs(stamp.secsTo(server)), 5) << qPrintable(td.toString());
    // The milliseconds come from the tick even when the rest of the time is the server's.
    EXPECT_EQ(stamp.time().msec(), 567);
    EXPECT_EQ(c.Value(1).value.toString().left(10), q("2026-12-13"));  // the PC's date
}

// On a server far away each question is a round trip: an entry test asks
// for the employee (with the server's clock) and the department, and
// writes its row; the site-wide rows are kept between tests.
TEST_P(EvaluationTest, EntryTestAsksThreeQuestions) {
    if (GetParam() != Backend::MariaDb) GTEST_SKIP() << "the server counts the questions";
    Bench bench(GetParam());
    // The counter covers the whole server, so the difference is right only while no other client
    // sends statements.
    auto questions = [&] {
        DbCursor c;
        EXPECT_FALSE(bench.db.Connection().Query(q("SHOW GLOBAL STATUS LIKE 'Questions'"), {}, c));
        return c.Next() ? c.Value(1).value.toLongLong() : -1;
    };
    // This first test loads the site-wide rows that are then kept, and its questions fall before
    // the count starts.
    TestRecord t = bench.Test("173644");
    ASSERT_TRUE(bench.Evaluate(t).reply);
    const qint64 before = questions();
    // A different card, so the employee has to be asked for again.
    t = bench.Test("100002");
    ASSERT_TRUE(bench.Evaluate(t).reply);
    EXPECT_EQ(questions() - before - 1, 3);  // less the question that counts them
    EXPECT_EQ(bench.Rows("ESDResult"), 2);
}

TEST_P(EvaluationTest, ExitRowColumns) {
    Bench bench(GetParam());
    TestRecord t = bench.Test("100004", "5", "8", "4", "ESD01/2");
    t.testTime = q("05-Mar-2018 14:07:09");
    ASSERT_TRUE(bench.Evaluate(t).reply);
    // Direction 2 alone makes this an exit at ESD01: the row goes to exitresult only, and its
    // station is stored without the "/2".
    EXPECT_EQ(bench.Rows("ESDResult"), 0);
    DbCursor c;
    ASSERT_FALSE(bench.db.Connection().Query(
        q("SELECT id, cardno, emp_id, emp_name, dept_id, sup_id, sup_name, stnNo, shift, jobtitle, dept_desc "
          "FROM exitresult"), {}, c));
    ASSERT_TRUE(c.Next());
    QStringList values;
    // The bound is the number of columns selected above; the two have to change together.
    for (int i = 0; i < 11; ++i) values << c.Value(i).value.toString();
    EXPECT_EQ(values.join(QLatin1Char('|')),
              q("180305140709500|100004|E100004|Nora Quinn|NDef|zVo|Kelvane|ESD01| | |NDefined"));
}

TEST_P(EvaluationTest, TalvenoreAttendanceAndTemporaryBadge) {
    Bench bench(GetParam(), {.coname = "TALVENORE", .comanhour = true});
    TestRecord t = bench.Test("800001");  // temporary badge issued to E100002
    t.testTime = q("13-Dec-2026 07:29:00");
    // The name and the code W belong to the badge's holder, while the record keeps the number of
    // the badge. Attendance is likewise posted for employee E100002 with card 800001.
    EXPECT_EQ(*bench.Evaluate(t).reply, q("Li Wei         $pBCW") + q(kT));
    EXPECT_EQ(t.card, q("800001"));
    t = bench.Test("173644", "P", "P", "P", "ESD01");  // no readings: a passage out
    ASSERT_TRUE(bench.Evaluate(t).reply);
    t = bench.Test("100009");  // over sixty hours: neither row nor attendance
    ASSERT_TRUE(bench.Evaluate(t).reply);
    DbCursor c;
    ASSERT_FALSE(bench.admin.Connection().Query(
        q("SELECT employeeid, AttendanceType, cardnumber FROM attendancedetail WHERE employeeid <> 'E173644' OR "
          "AttendanceType = 'OUT' ORDER BY attendanceid"), {}, c));
    QStringList rows;
    while (c.Next()) rows << c.Value(0).value.toString() + q("|") + c.Value(1).value.toString() + q("|") + c.Value(2).value.toString();
    // Card 100009 is missing because the working-time refusal ends its test before anything is
    // written.
    EXPECT_EQ(rows, (QStringList{q("E100002|IN|800001"), q("E173644|OUT|173644")}));
    EXPECT_EQ(bench.Rows("ESDResult"), 1);  // the badge's entry; the passage out went to exitresult
    EXPECT_EQ(bench.Rows("exitresult"), 1);
}

// kelvane-800d: the same evaluation with the differences of its profile.
TEST_P(EvaluationTest, Edition800dLogsAndLookupFailures) {
    Bench bench(GetParam(), {}, editions::Reader800d());
    TestRecord t = bench.Test("173644");
    EXPECT_EQ(*bench.Evaluate(t).reply, q("Anna Keller    $pPQSW") + q(kT));
    // This edition must not leave files of these names in the log folder; its failures are looked
    // for in the common error log below.
    EXPECT_TRUE(QDir(bench.logDir.path()).entryList({q("ScanCard*"), q("saveErrFindEmp*")}).isEmpty());

    // The employee table unreadable: the failures are logged, and the slot
    // does not keep the last worker found on it.
    bench.db.Exec(q("DROP TABLE IF EXISTS employee_away"));
    bench.db.Exec(q("ALTER TABLE employee RENAME TO employee_away"));
    t = bench.Test("100002");
    const Verdict v = bench.Evaluate(t);
    // Put back before the first ASSERT, which would otherwise leave the test with the table still
    // renamed.
    bench.db.Exec(q("ALTER TABLE employee_away RENAME TO employee"));
    ASSERT_TRUE(v.reply.has_value()) << qPrintable(v.failure.Text());
    // A failed search is answered like an unknown card, so the station gets a normal reply and a
    // row is still written under that name.
    EXPECT_EQ(*v.reply, q("Not IN DATABASE$pPQSW") + q(kT));
    EXPECT_EQ(bench.lookup->Record(6).emp_id, kNotFoundId);
    const QByteArray log = bench.ErrCode();
    // Each of the seven card forms tried; the DEFAULT row is still the one
    // the test before read.
    EXPECT_EQ(log.count(" << Result:100002\r\n"), 7) << log.constData();
    EXPECT_FALSE(log.contains("ERROR SCAN CARD"));
    EXPECT_FALSE(bench.console.panels[6].name.contains(q("ERROR SCAN CARD")));
    EXPECT_TRUE(QDir(bench.logDir.path()).entryList({q("ScanCard*"), q("saveErrFindEmp*")}).isEmpty());
    DbCursor c;
    ASSERT_FALSE(bench.db.Connection().Query(q("SELECT emp_name FROM ESDResult WHERE cardno = '100002'"), {}, c));
    ASSERT_TRUE(c.Next());
    EXPECT_EQ(c.Value(0).value.toString(), kNotInDatabase);
}

TEST_P(EvaluationTest, Edition800dRefusalKeepsThePanelAndTrainingTexts) {
    Bench bench(GetParam(), {.chkAccess = true}, editions::Reader800d());
    TestRecord t = bench.Test("555", "5", "0.1", "4");
    EXPECT_EQ(*bench.Evaluate(t).reply, q("Access Denied-Not IN DATABASE$xxxSW") + q(kT));
    const PanelModel& panel = bench.console.panels[6];
    // The reference edition shows Denied three times here. This one leaves the measured results
    // standing: 5 passes, 0.1 is low, 4 passes.
    EXPECT_EQ(panel.results, (std::array<QString, 3>{q("P"), q("L"), q("P")}));
    EXPECT_EQ(panel.resultColours[1], (Rgb{255, 180, 80}));

    // The new site replaces all the options, so access checking is off again for the training
    // cases.
    bench.Configure({.coname = "VOLANPG"});
    struct Case { std::optional<TrainingRow> row; const char* tail; };
    const Case cases[] = {
        {TrainingRow{MakeDateTime(2027, 1, 1, 0, 0, 0), q("valid")}, "^Training: OK"},
        {std::nullopt, "^Training: NOT REQUIRED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        // A row dated after the tests' clock counts as valid training, and no row means none is
        // required.
        bench.training.answer = {c.row, {}};
        t = bench.Test("173644");
        EXPECT_EQ(*bench.Evaluate(t).reply, q("Anna Keller    $pPQSW") + q(c.tail) + q(kT));
    }
}

// Runs each TEST_P once per engine. The engine's name becomes part of the test's name, so it may
// hold only letters, digits and underscores and must differ between the two. The EvaluationMariaDb
// tests stand outside this and run once.
INSTANTIATE_TEST_SUITE_P(Backends, EvaluationTest, ::testing::Values(Backend::Sqlite, Backend::MariaDb),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
