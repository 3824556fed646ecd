/*
 * Checks the rules that decide about a person at a station: access rule texts, exit stations,
 * entry access, working-time flags and the holder of a temporary badge. The first two tests need
 * no database; the others run on each backend with both databases open. Rules on the reader's side
 * take the shared connection, while the administration checks take an AdminSource and a callback,
 * whose texts the fixture collects. Several tests change or drop tables as they go, so the order
 * of their steps matters.
 */
#include "reader/evaluation/siterules.h"
#include "support/qtprint.h"

#include "sitedatabases.h"

#include <gtest/gtest.h>

using namespace kelvane;

namespace {


// The outcomes are those of a plain, case-sensitive text search: first for the denial, then for
// the general permission, then for the station's name inside the rule. That is why an empty
// station is found in an empty rule and gives 1, while ESD01 is not found there and gives 0.
TEST(AccessRule, Decisions) {
    struct Case { const char* rule; const char* station; int allowed; };
    const Case cases[] = {
        {"ALL ALLOWED", "ESD09", 1},
        {"ALL DENIED", "ESD01", 0},
        {"ALL ALLOWED, ALL DENIED", "ESD01", 0},  // denial is looked for first
        {"ESD02,ESD03", "ESD02", 1},
        {"ESD02,ESD03", "ESD04", 0},
        {"ESD012", "ESD01", 1},  // a name inside a longer one counts
        {" ESD01 ", " ESD01", 1},
        {"esd01", "ESD01", 0},   // case-sensitive
        {"", "ESD01", 0},
        {"", "", 1},
        {"all allowed", "X", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(AccessByRule(q(c.rule), q(c.station)), c.allowed) << c.rule << " / " << c.station;
}

// The texts are compared to the last character, trailing spaces included. The descending order
// matters to FindTempBadgeHolder, which has to name the holder from the latest issue.
TEST(AdminStatements, KeepTheirTablesAndOrder) {
    EXPECT_EQ(AdminChecks::SixtyHoursStatement(), q("SELECT EmployeeID FROM CRSixtyHours WHERE employeeid = ? "));
    EXPECT_EQ(AdminChecks::SevenDaysStatement(), q("SELECT EmployeeID FROM CRSevenDays WHERE employeeid = ?"));
    EXPECT_TRUE(AdminChecks::BadgeHolderStatement().endsWith(q("ORDER BY DateIssued DESC ")));
    const AdminSource defaults;
    EXPECT_EQ(defaults.dsn, q("DSN=ZARARODUVORUR;"));
    EXPECT_EQ(defaults.user, q("sa"));
}

class SiteRulesTest : public SiteDatabasesTest {
protected:
    // Without an argument the checks use the fixture's own administration database. The callback
    // captures the fixture, so the returned object must not outlive the test.
    AdminChecks Checks(std::optional<AdminSource> source = std::nullopt) {
        return AdminChecks(source.value_or(AdminOf()), [this](const QString& text) { errorBox << text; });
    }
    QStringList errorBox;
};

TEST_P(SiteRulesTest, ExitStations) {
    struct Case { const char* station; bool exit; };
    for (const Case& c : {Case{"EXIT01", true}, Case{"EXIT02", true}, Case{"ESD01", false}, Case{"ESD02", false},
                          Case{"' OR 'a'='a", false}}) {
        // The quoted name has to reach the database as a bound value: pasted into the statement,
        // its OR would be true for other rows. As a value it is just a station that is not listed.
        const auto r = IsExitStation(*shared, q(c.station));
        ASSERT_TRUE(r.Ok()) << qPrintable(r.error.Text());
        EXPECT_EQ(r.value, c.exit) << c.station;
    }
    // A station without a function is no exit, which differs from the failure below, where the
    // missing table leaves no answer at all.
    db->Exec(q("INSERT INTO turnstilelist VALUES ('NULLFN', NULL)"));
    EXPECT_FALSE(IsExitStation(*shared, q("NULLFN")).value);
    db->Exec(q("DROP TABLE turnstilelist"));
    EXPECT_FALSE(IsExitStation(*shared, q("EXIT01")).Ok());  // the evaluation treats this as an exit
}

// The kept list answers as the statement for one station does, however
// the engine compares keys, and a change counts once the list is read again.
TEST_P(SiteRulesTest, KeptExitStationsAnswerAsTheDatabaseDoes) {
    db->Exec(q("INSERT INTO turnstilelist VALUES ('NULLFN', NULL)"));
    db->Exec(q("INSERT INTO turnstilelist VALUES ('Gate 7', 'exit')"));
    // Reads the list when first asked and then answers from it.
    ExitStations kept;
    for (const char* station : {"EXIT01", "exit01", "EXIT01 ", "EXIT01  ", " EXIT01", "EXIT0", "ESD01", "NULLFN",
                                "gate 7", "GATE 7 ", "Gate7", "", "' OR 'a'='a"}) {
        // Engines differ on case and trailing blanks, so the expected value comes from the
        // single-station statement on the same engine and not from a fixed table.
        const auto one = IsExitStation(*shared, q(station));
        const auto listed = kept.IsExit(*shared, q(station));
        ASSERT_TRUE(one.Ok() && listed.Ok()) << station;
        EXPECT_EQ(listed.value, one.value) << '"' << station << '"';
    }

    db->Exec(q("UPDATE turnstilelist SET function = 'ENTRY' WHERE stnno = 'EXIT01'"));
    EXPECT_TRUE(kept.IsExit(*shared, q("EXIT01")).value);  // still the list as read
    // With 0 the list is never fresh enough to reuse, so this object sees the change that the kept
    // list above does not.
    ExitStations fresh(0);
    EXPECT_FALSE(fresh.IsExit(*shared, q("EXIT01")).value);

    // Without a function column each test asks for its own station, and a
    // listed station fails as that statement's reading does.
    db->Exec(q("DROP TABLE turnstilelist"));
    db->Exec(q("CREATE TABLE turnstilelist (stnno VARCHAR(20) NOT NULL)"));
    db->Exec(q("INSERT INTO turnstilelist VALUES ('EXIT01')"));
    // The error texts are compared, not just the failure, so that callers see the same problem
    // whichever way the question was asked.
    EXPECT_EQ(fresh.IsExit(*shared, q("EXIT01")).error.Text(), IsExitStation(*shared, q("EXIT01")).error.Text());
    // ESD01 has no row, so there is no function to read and the answer is a valid one.
    EXPECT_TRUE(fresh.IsExit(*shared, q("ESD01")).Ok());
    db->Exec(q("DROP TABLE turnstilelist"));
    EXPECT_FALSE(fresh.IsExit(*shared, q("EXIT01")).Ok());
}

TEST_P(SiteRulesTest, EntryAccess) {
    struct Case { const char* coname; const char* empId; const char* station; int allowed; };
    const Case cases[] = {
        {"", "NotFound", "ESD01", 0},
        {"TALVENORE", "E100007", "ESD01", 1},     // rules do not apply there
        {"", "E100007", "ESD01", 0},              // own ALL DENIED
        {"", "E100008", "ESD01", 1},              // own rule beats the department's
        {"", "E100008", "ESD02", 0},
        {"", "E100003", "ESD02", 1},              // department rule
        {"", "E100003", "ESD01", 0},
        {"", "E173644", "ESD05", 1},              // department ALL ALLOWED
        {"", "E100005", "ESD01", 0},              // no department row: empty rule
    };
    for (const Case& c : cases) {
        // Several rules can apply to one card, and the cases pin which goes first. E100007 is
        // refused by its own rule but admitted under the company name that skips the rules;
        // E100008 has a rule of its own and its department is not asked.
        const auto r = CheckAccess(*shared, q(c.coname), q(c.empId), q(c.station));
        ASSERT_TRUE(r.Ok()) << c.empId << ": " << qPrintable(r.error.Text());
        EXPECT_EQ(r.value, c.allowed) << c.empId << " at " << c.station;
    }
    // A null access with a null department cannot be decided.
    EXPECT_FALSE(CheckAccess(*shared, {}, q("E100004"), q("ESD01")).Ok());
    // An id with no employee row cannot be decided either.
    EXPECT_FALSE(CheckAccess(*shared, {}, q("E900001"), q("ESD01")).Ok());

    // No rule written anywhere: everyone with a card is allowed.
    db->Exec(q("UPDATE employee SET access = NULL"));
    // NULL in one table and empty text in the other both count as no rule.
    db->Exec(q("UPDATE department SET access = ''"));
    // E100007 was refused above by its own rule and is admitted now that no rule is left. An
    // unknown card is still refused.
    EXPECT_EQ(CheckAccess(*shared, {}, q("E100007"), q("ESD01")).value, 1);
    EXPECT_EQ(CheckAccess(*shared, {}, q("NotFound"), q("ESD01")).value, 0);
}

TEST_P(SiteRulesTest, WorkingTimeChecks) {
    AdminChecks checks = Checks();
    struct Case { const char* empId; int sixty, seven; };
    // A result of -1 flags the employee and 1 does not. E100009 and E100010 each carry one flag,
    // E100011 both, and E173644 neither. The quoted id must match no row, so it gives 1 twice.
    for (const Case& c : {Case{"E100009", -1, 1}, Case{"E100010", 1, -1}, Case{"E100011", -1, -1},
                          Case{"E173644", 1, 1}, Case{"' OR '1'='1", 1, 1}}) {
        const auto sixty = checks.CheckSixtyHours(q(c.empId));
        const auto seven = checks.CheckSevenDays(q(c.empId));
        ASSERT_TRUE(sixty.Ok() && seven.Ok()) << qPrintable(sixty.error.Text() + seven.error.Text());
        EXPECT_EQ(sixty.value, c.sixty) << c.empId;
        EXPECT_EQ(seven.value, c.seven) << c.empId;
    }
}

TEST_P(SiteRulesTest, TemporaryBadgeHolder) {
    AdminChecks checks = Checks();
    EXPECT_EQ(checks.FindTempBadgeHolder(q("800001")), q("E100002"));  // the later issue
    EXPECT_EQ(checks.FindTempBadgeHolder(q("800002")), QString());     // returned
    EXPECT_EQ(checks.FindTempBadgeHolder(q("NotFound")), QString());
    // An empty holder is also what a failed lookup returns; the empty box shows that these were
    // real answers.
    EXPECT_TRUE(errorBox.isEmpty());
}

TEST_P(SiteRulesTest, UnreachableAdministrationDatabase) {
    AdminSource source;
    source.dsn = q("dsn=nosuchadmin;");
    source.password = q("vadurez");
    AdminChecks checks = Checks(source);
    // The two working-time checks hand their error back to the caller and leave the box alone.
    EXPECT_FALSE(checks.CheckSixtyHours(q("E100009")).Ok());
    EXPECT_FALSE(checks.CheckSevenDays(q("E100009")).Ok());
    EXPECT_EQ(checks.FindTempBadgeHolder(q("800001")), QString());
    // The badge lookup returns only a string, so it reports the failure through the callback. One
    // entry after three failed calls shows that it alone did so.
    ASSERT_EQ(errorBox.size(), 1);
    EXPECT_TRUE(errorBox[0].startsWith(q("MSSQLEMP Talvenore ERR")));
    EXPECT_FALSE(errorBox[0].contains(q("vadurez")));
}

INSTANTIATE_TEST_SUITE_P(Backends, SiteRulesTest, ::testing::Values(Backend::Sqlite, Backend::MariaDb),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
