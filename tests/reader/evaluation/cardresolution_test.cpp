/*
 * Runs ResolveCard against the test databases on both backends and checks which forms of a card
 * number are looked up, in which order, and what card text and employee record remain. The fixture
 * puts an EmployeeLookup and an AdminChecks on top of what SiteDatabasesTest opens. Resolve hands
 * both to ResolveCard and then reads the forms tried back from the card-scan log. It starts that
 * log afresh, but the errors list keeps growing until a test clears it.
 */
#include "reader/evaluation/cardresolution.h"
#include "support/qtprint.h"

#include "support/reference.h"

#include "reader/evaluation/siterules.h"
#include "support/fixedclock.h"
#include "sitedatabases.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {


class CardResolutionTest : public SiteDatabasesTest {
protected:
    void SetUp() override {
        SiteDatabasesTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // next line could dereference a shared database that was not set up.
        if (HasFatalFailure()) return;
        lookup = std::make_unique<EmployeeLookup>(*shared, logs, Supplier{}, Reference().lookup, ReferenceSlots());
        checks = std::make_unique<AdminChecks>(AdminOf(), AdminChecks::ErrorBox{});
    }
    // The forms tried, as the card-scan log shows them.
    QStringList Resolve(const char* site, QString& card) {
        QFile::remove(logs.PathFor(LogName::ScanCard));
        CardResolutionContext context{q(site), [this](const QString& b) { return checks->FindTempBadgeHolder(b); },
                                      [this](const DbError& e) { errors << e.Text(); }};
        // The result stays false even when a card cannot be converted or a lookup fails; such
        // errors arrive through the second callback. Slot 4 is the one the tests read afterwards.
        EXPECT_FALSE(ResolveCard(*lookup, card, 4, context));
        QFile f(logs.PathFor(LogName::ScanCard));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QStringList forms;
        // A log line is a 20-character time stamp, ": ", the form and "\r\n". Splitting at "\n"
        // leaves the "\r", which chopped(1) removes, and an empty last piece, which is skipped.
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) forms << QString::fromLatin1(line.mid(22).chopped(1));
        return forms;
    }

    FixedClock clock{MakeDateTime(2026, 12, 13, 7, 30, 0)};
    // Must stay above logs, which takes its path during construction in declaration order.
    QTemporaryDir logDir;
    DailyLogs logs{logDir.path()};
    std::unique_ptr<EmployeeLookup> lookup;
    std::unique_ptr<AdminChecks> checks;
    QStringList errors;
};

// The padding goes to widths 8, 10, 9, 8, 7 and so on, down to one more than the received length,
// and stops at the first match. So 12345 is found as 0012345, while 99999 runs out at 099999 and
// the card goes back to its received text. TREMONDA tries just seven digits, with a leading 0 and
// then a leading 1.
TEST_P(CardResolutionTest, FormsTriedPerSite) {
    struct Case { const char* site; const char* received; const char* tried; const char* card; const char* empId;
                  int conversionErrors = 0; };
    const Case cases[] = {
        {"", "173644", "173644", "173644", "E173644"},
        {"", "54321", "54321 54321 00054321", "00054321", "E54321"},
        {"", "12345", "12345 12345 00012345 0000012345 000012345 00012345 0012345", "0012345", "E12345"},
        {"", "012345", "012345 12345 00012345 0000012345 000012345 00012345 0012345", "0012345", "E12345"},
        {"", "99999", "99999 99999 00099999 0000099999 000099999 00099999 0099999 099999", "99999", "NotFound"},
        {"", "12345678901", "12345678901 12345678901 12345678901", "12345678901", "NotFound", 1},
        {"", "12A", "12A 12A 0000012A 000000012A 00000012A 0000012A 000012A 00012A 0012A 012A", "12A", "NotFound", 1},
        {"TREMONDA", "12345", "12345 12345 0012345", "0012345", "E12345"},
        {"TREMONDA", "123456", "123456 123456 0123456 1123456", "123456", "NotFound"},
        {"TREMONDA", "99999", "99999 99999 0099999 1099999", "99999", "NotFound"},
        {"TALVENORE", "800001", "800001 100002", "800001", "E100002"},  // badge holder's record, badge's card
        {"TALVENORE", "800002", "800002", "800002", "800002"},          // returned badge: no holder
        {"TALVENORE", "99999", "99999 99999 00099999 0000099999 000099999 00099999 0099999 099999", "99999", "NotFound"},
        {"", "800001", "800001", "800001", "800001"},                   // no substitution elsewhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.site) + " " + c.received);
        errors.clear();
        QString card = q(c.received);
        const QStringList tried = Resolve(c.site, card);
        EXPECT_EQ(tried.join(QLatin1Char(' ')), q(c.tried));
        EXPECT_EQ(card, q(c.card));
        EXPECT_EQ(lookup->Record(4).emp_id, q(c.empId));
        // A card that is no 32-bit whole number is a failure the evaluation logs.
        EXPECT_EQ(errors.size(), c.conversionErrors) << qPrintable(errors.join(QLatin1Char('\n')));
    }
}

TEST_P(CardResolutionTest, LookupErrorIsReportedAndResolutionGoesOn) {
    // Department rows without sup_name: the lookup hands that failure up.
    db->Exec(q("CREATE TABLE dept2 (dept_id VARCHAR(20), ESDTesting VARCHAR(10), WSLo DOUBLE, WSHi DOUBLE, "
               "SHLo DOUBLE, SHHi DOUBLE, dept_desc VARCHAR(50), dept_sup VARCHAR(20))"));
    db->Exec(q("INSERT INTO dept2 VALUES ('WH', 'SW', NULL, NULL, NULL, NULL, 'Warehouse', 'SUP30')"));
    // The old table has to go first, because the rename needs its name to be free.
    db->Exec(q("DROP TABLE department"));
    db->Exec(q("ALTER TABLE dept2 RENAME TO department"));
    QString card = q("12345");
    Resolve("", card);
    EXPECT_EQ(card, q("0012345"));
    // One error, not one per form: the earlier forms find no employee, so just 0012345 gets as far
    // as the department row.
    EXPECT_EQ(errors.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, CardResolutionTest, ::testing::Values(Backend::Sqlite, Backend::MariaDb),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
