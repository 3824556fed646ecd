/*
 * Tests EmployeeLookup against a newly made database on each backend: employees by card, the
 * default limits, the card of an employee, and what remains after a failed query. FindEmployee
 * fills a numbered slot that Record reads back, so a test looks at the returned error as well as
 * at the slot. The fixture owns the database, the shared connection and the lookup; Fresh replaces
 * all three to try another schema or other options, and Use replaces just the last two. Logs go to
 * a temporary directory under a fixed clock, which allows exact comparison of lines and stamps.
 */
#include "reader/evaluation/employee.h"
#include "support/qtprint.h"

#include "support/reference.h"

#include "support/fixedclock.h"
#include "support/testdb.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kelvane;

namespace kelvane {
// GoogleTest finds this printer through the namespace of its argument, so it has to live in
// kelvane. Without it, a failed comparison of two records would not show their fields in readable
// form.
void PrintTo(const EmployeeRecord& r, std::ostream* os) {
    *os << "{"
        << QStringList{r.emp_id, r.emp_name, r.jobtitle, r.shift, r.department, r.dept_desc, r.sup_id, r.sup_name,
                       r.email, r.ESDTest1, r.ESDTest2}
               .join(QStringLiteral("|"))
               .toStdString()
        << " own " << r.WSLO1 << "," << r.WSHI1 << "," << r.SHLO1 << "," << r.SHHI1 << " dept " << r.WSLo << ","
        << r.WSHi << "," << r.SHLo << "," << r.SHHi << "}";
}
}  // namespace kelvane

namespace {

const QString S = QStringLiteral(" ");  // a null text column

// The complete record of an unknown card: apart from these two fields the texts are empty, not a
// blank, and the limits are 0. Comparing with it also uncovers remains of an earlier card.
EmployeeRecord NotFound() {
    EmployeeRecord r;
    r.emp_id = kNotFoundId;
    r.emp_name = kNotInDatabase;
    return r;
}

class EmployeeTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        db = std::make_unique<FreshDatabase>(GetParam());
        ASSERT_TRUE(db->Error().isEmpty()) << qPrintable(db->Error());
        Use(db->Info().connectionString, db->Info().user, db->Info().password);
    }
    // A fresh database with the setup statements run on it, looked up with
    // these options.
    void Fresh(const QStringList& setup, const LookupOptions& options = Reference().lookup) {
        db = std::make_unique<FreshDatabase>(GetParam());
        ASSERT_TRUE(db->Error().isEmpty()) << qPrintable(db->Error());
        // A case may contain an empty statement where a backend needs no preparation. The setup
        // runs before Use builds the lookup, so its first query already meets the changed tables.
        for (const QString& sql : setup)
            if (!sql.isEmpty()) db->Exec(sql);
        Use(db->Info().connectionString, db->Info().user, db->Info().password, options);
    }
    void Use(const QString& cs, const QString& user, const QString& password,
             const LookupOptions& options = Reference().lookup) {
        // The lookup was given a reference to the shared database, so it has to go before that
        // object is replaced.
        lookup.reset();
        shared = std::make_unique<SharedDatabase>(cs, user, password);
        const DbError e = shared->ConnectDatabase();
        // A failed assertion ends just this helper, not the test that called it. A caller that
        // must not go on needs ASSERT_NO_FATAL_FAILURE around the call.
        ASSERT_FALSE(e) << qPrintable(e.Text());
        // The supplier's name and address are what an employee without a department gets as
        // supervisor name and e-mail; card 100004 shows this.
        lookup = std::make_unique<EmployeeLookup>(*shared, logs, Supplier{q("Kelvane"), q("support@kelvane.invalid")},
                                                  options, ReferenceSlots());
    }
    QByteArray Log(LogName name) {
        QFile f(logs.PathFor(name));
        // A file that was never written reads as empty, so a test can ask for an empty log without
        // caring whether the file exists.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool IsMariaDb() const { return GetParam() == Backend::MariaDb; }

    FixedClock clock{MakeDateTime(2026, 12, 13, 7, 30, 0)};
    QTemporaryDir logDir;
    DailyLogs logs{logDir.path()};
    std::unique_ptr<FreshDatabase> db;
    // Declared before lookup and therefore destroyed after it, which the reference held by the
    // lookup calls for.
    std::unique_ptr<SharedDatabase> shared;
    std::unique_ptr<EmployeeLookup> lookup;
};

// Whole records are compared, and fields not named in a case must have their default value. A
// stray limit or code from the department would therefore fail the case, not just a wrong name.
TEST_P(EmployeeTest, DemoCards) {
    struct Case { const char* card; EmployeeRecord expected; };
    const Case cases[] = {
        // Own limits and code; the department's are read too.
        {"100001", {.emp_id = q("E100001"), .emp_name = q("Maximilian Oberhofer"), .jobtitle = q("Technician"),
                    .shift = q("B"), .department = q("PROD"), .dept_desc = q("Production Line 2"),
                    .sup_id = q("SUP99"), .sup_name = q("Victor Lang"), .email = q("victor.lang@example.com"),
                    .ESDTest1 = q("SW"), .ESDTest2 = q("W"), .WSLO1 = 0.5, .WSHI1 = 5, .SHLO1 = 0.5, .SHHI1 = 20,
                    .WSLo = 1, .WSHi = 20, .SHLo = 1, .SHHi = 50}},
        // Department fills the blanks; its sup_id wins over dept_sup; an empty shift stays empty.
        {"100002", {.emp_id = q("E100002"), .emp_name = q("Li Wei"), .jobtitle = q("Assembler"), .shift = q(""),
                    .department = q("PROD"), .dept_desc = q("Production"), .sup_id = q("SUP11"),
                    .sup_name = q("Paula Grant"), .email = q("paula.grant@example.com"), .ESDTest1 = S,
                    .ESDTest2 = q("W"), .WSLo = 1, .WSHi = 20, .SHLo = 1, .SHHi = 50}},
        // Department without sup_id keeps dept_sup; feet limits only.
        {"100003", {.emp_id = q("E100003"), .emp_name = q("Bob"), .jobtitle = q("Auditor"), .shift = q("A"),
                    .department = q("QA"), .dept_desc = q("Quality Assurance"), .sup_id = q("SUP20"),
                    .sup_name = q("Omar Haddad"), .email = q("omar.haddad@example.com"), .ESDTest1 = S,
                    .ESDTest2 = q("S"), .SHLo = 0.9, .SHHi = 30}},
        // Null department: fixed defaults, no department code or limits.
        {"100004", {.emp_id = q("E100004"), .emp_name = q("Nora Quinn"), .jobtitle = S, .shift = S,
                    .department = q("NDef"), .dept_desc = q("NDefined"), .sup_id = q("zVo"),
                    .sup_name = q("Kelvane"), .email = q("support@kelvane.invalid"), .ESDTest1 = S}},
        // Department with no row: its own dept_desc is replaced.
        {"100005", {.emp_id = q("E100005"), .emp_name = q("Omar Sayed"), .jobtitle = q("Driver"), .shift = q("C"),
                    .department = q("NOSUCH-DEPARTMENT-CODE"), .dept_desc = q("NDef"), .sup_id = S,
                    .sup_name = S, .email = S, .ESDTest1 = S, .ESDTest2 = S}},
        {"173644", {.emp_id = q("E173644"), .emp_name = q("Anna Keller"), .jobtitle = q("Operator"), .shift = q("A"),
                    .department = q("WH"), .dept_desc = q("Warehouse"), .sup_id = q("SUP30"),
                    .sup_name = q("Lena Ortiz"), .email = q("lena.ortiz@example.com"), .ESDTest1 = S,
                    .ESDTest2 = q("SW")}},
        {"0012345", {.emp_id = q("E12345"), .emp_name = q("Hana Sato"), .jobtitle = q("Operator"), .shift = q("A"),
                     .department = q("WH"), .dept_desc = q("Warehouse"), .sup_id = q("SUP30"),
                     .sup_name = q("Lena Ortiz"), .email = q("lena.ortiz@example.com"), .ESDTest1 = S,
                     .ESDTest2 = q("SW")}},
        {"100006", NotFound()},  // INACTIVE
        {"12345", NotFound()},   // compared as text, exactly as received
        {"900001", NotFound()},  // only in employeeqan
        {"", NotFound()},
    };
    for (const Case& c : cases) {
        // The same slot serves all the cards, so whatever a card fails to overwrite shows up in
        // the next comparison.
        ASSERT_FALSE(lookup->FindEmployee(q(c.card), 3));
        EXPECT_EQ(lookup->Record(3), c.expected) << c.card;
    }
    // An unknown card is an ordinary answer: it leaves the error log empty, yet it still gets its
    // line in the scan log, as the empty card does.
    EXPECT_TRUE(Log(LogName::SaveErrFindEmp).isEmpty());
    EXPECT_EQ(Log(LogName::ScanCard).count('\n'), int(std::size(cases)));
}

TEST_P(EmployeeTest, NothingOfAnEarlierCardSurvives) {
    ASSERT_FALSE(lookup->FindEmployee(q("100001"), 0));
    ASSERT_FALSE(lookup->FindEmployee(q("100002"), 1));
    // The failed search has to clear slot 0 completely, including the limits and texts that card
    // 100001 put there.
    ASSERT_FALSE(lookup->FindEmployee(q("nosuch"), 0));
    EXPECT_EQ(lookup->Record(0), NotFound());
    EXPECT_EQ(lookup->Record(1).emp_id, q("E100002"));  // other slots keep theirs
}

// Slots run from 0 to 100 inclusive. Outside that range the call returns error 9.
TEST_P(EmployeeTest, SlotRange) {
    EXPECT_FALSE(lookup->FindEmployee(q("173644"), 100));
    EXPECT_EQ(lookup->Record(100).emp_id, q("E173644"));
    for (int slot : {101, 200, -1}) {
        const DbError e = lookup->FindEmployee(q("173644"), slot);
        EXPECT_TRUE(e) << slot;
        EXPECT_EQ(e.number, 9);
    }
}

// If the card were pasted into the statement, "100001' --" would find E100001 and a single quote
// would break the syntax. The backslash matters because MariaDB by default treats it as an escape
// character inside a string.
TEST_P(EmployeeTest, CardsAreDataNotSql) {
    for (const char* card : {"' OR '1'='1", "O'Neil", "100001' --", "x\\'; DROP TABLE employee; --"}) {
        ASSERT_FALSE(lookup->FindEmployee(q(card), 5));
        EXPECT_EQ(lookup->Record(5), NotFound()) << card;
    }
    EXPECT_TRUE(Log(LogName::SaveErrFindEmp).isEmpty());
    // The scan log shows the cards exactly as received, quotes and backslash included.
    EXPECT_EQ(Log(LogName::ScanCard),
              QByteArray("13-Dec-2026 07:30:00: ' OR '1'='1\r\n"
                         "13-Dec-2026 07:30:00: O'Neil\r\n"
                         "13-Dec-2026 07:30:00: 100001' --\r\n"
                         "13-Dec-2026 07:30:00: x\\'; DROP TABLE employee; --\r\n"));
    // An ordinary card is still found, so the employee table has survived the DROP TABLE text.
    ASSERT_FALSE(lookup->FindEmployee(q("100001"), 5));
    EXPECT_EQ(lookup->Record(5).emp_id, q("E100001"));
}

// The connection string alone switches the employee and default-limit queries to employeeqan. That
// table has its own DEFAULT row, recognisable by 12 and 40 where employee has 10 and 35.
TEST_P(EmployeeTest, QanTableWhenTheSourceSaysSo) {
    Use(db->Info().qanConnectionString, IsMariaDb() ? q("kelvane") : QString(), IsMariaDb() ? q("kelvane") : QString());
    ASSERT_FALSE(lookup->FindEmployee(q("900001"), 0));
    EXPECT_EQ(lookup->Record(0).emp_id, q("E900001"));
    ASSERT_FALSE(lookup->FindEmployee(q("100001"), 0));
    EXPECT_EQ(lookup->Record(0), NotFound());
    ASSERT_FALSE(lookup->LoadDefaultLimits());
    EXPECT_EQ(lookup->Defaults(), (DefaultLimits{0.75, 12, 0.75, 40, q("SW")}));
    // The card of an employee always comes from employee.
    EXPECT_EQ(lookup->GetCardNoOfEmployee(q("E100002")).value, q("100002"));
    EXPECT_EQ(lookup->GetCardNoOfEmployee(q("E900001")).value, q("NOCARD"));
}

TEST_P(EmployeeTest, DefaultLimits) {
    bool asked = false;
    // The flag tells whether the row was really read from the database or taken from the kept
    // copy.
    ASSERT_FALSE(lookup->LoadDefaultLimits(&asked));
    EXPECT_TRUE(asked);
    EXPECT_EQ(lookup->Defaults(), (DefaultLimits{0.75, 10, 0.75, 35, q("SW")}));

    // The row is kept for a while: an edit counts once it is read again.
    db->Exec(q("UPDATE employee SET WSHI = 12.5, esdtesting = 'W' WHERE card_no = 'DEFAULT'"));
    ASSERT_FALSE(lookup->LoadDefaultLimits(&asked));
    EXPECT_FALSE(asked);
    EXPECT_EQ(lookup->Defaults(), (DefaultLimits{0.75, 10, 0.75, 35, q("SW")}));
    // With a keeping time of 0 the next call has to read the row again, and the edited 12.5 and W
    // come through.
    lookup->SetSiteRowsMs(0);
    ASSERT_FALSE(lookup->LoadDefaultLimits(&asked));
    EXPECT_TRUE(asked);
    EXPECT_EQ(lookup->Defaults(), (DefaultLimits{0.75, 12.5, 0.75, 35, q("W")}));

    db->Exec(q("DELETE FROM employee WHERE card_no = 'DEFAULT'"));
    ASSERT_FALSE(lookup->LoadDefaultLimits());
    // Without a DEFAULT row the built-in limits apply and the code stays empty; that is no error.
    EXPECT_EQ(lookup->Defaults(), (DefaultLimits{0.75, 10, 0.75, 35, QString()}));
}

// A null in the row, be it the code or a limit, gives error 94 instead of falling back to a
// built-in value. No successful load comes first, so no kept row can hide the changed one.
TEST_P(EmployeeTest, DefaultLimitsFailuresPassToTheCaller) {
    db->Exec(q("UPDATE employee SET esdtesting = NULL WHERE card_no = 'DEFAULT'"));
    EXPECT_EQ(lookup->LoadDefaultLimits().number, 94);
    // The code is set again, so that the null limit is the one thing left that can cause the
    // error.
    db->Exec(q("UPDATE employee SET esdtesting = 'SW', SHHI = NULL WHERE card_no = 'DEFAULT'"));
    EXPECT_EQ(lookup->LoadDefaultLimits().number, 94);
    db->Exec(q("DROP TABLE employee"));
    EXPECT_TRUE(lookup->LoadDefaultLimits());
    EXPECT_TRUE(lookup->GetCardNoOfEmployee(q("E100001")).error);
}

// The card comes back as stored, leading zeros included, and NOCARD stands for an employee who is
// not there. Quotes in the id are matched as text here too.
TEST_P(EmployeeTest, CardOfEmployee) {
    EXPECT_EQ(lookup->GetCardNoOfEmployee(q("E12345")).value, q("0012345"));
    EXPECT_EQ(lookup->GetCardNoOfEmployee(q("nobody")).value, q("NOCARD"));
    EXPECT_EQ(lookup->GetCardNoOfEmployee(q("' OR '1'='1")).value, q("NOCARD"));
}

// Where the lookup fails decides the state it leaves.
TEST_P(EmployeeTest, FailureOutcomes) {
    // MariaDB would not store 'abc' in a numeric column, so the column has to become text before
    // the UPDATE can plant the unreadable value.
    const QString toText = IsMariaDb() ? q("ALTER TABLE employee MODIFY WSHI VARCHAR(10)")
                                       : QString();  // SQLite keeps any value in any column
    struct Case {
        const char* name;
        QStringList setup;
        const char* card;
        const char* emp_name;
        const char* dept_desc;
        const char* ESDTest2;
        // Counts the lines in the error log, including the first one, which carries the card.
        int errorLines;
        bool passesToCaller;
    };
    const Case cases[] = {
        {"employee query fails", {q("DROP TABLE employee")}, "100001", "Not IN DATABASE", "", "", 2, false},
        {"a column of the row cannot be read",
         {toText, q("UPDATE employee SET WSHI = 'abc' WHERE card_no = '100001'")},
         "100001", "ERROR SCAN CARD", "NDef", " ", 3, false},  // WSHI, then SHLO and SHHI in turn; no dept row
        {"department query fails", {q("DROP TABLE department")}, "100002", "ERROR SCAN CARD", "NDef", " ", 2, false},
        {"department sup_name missing",
         {q("CREATE TABLE dept2 (dept_id VARCHAR(20), ESDTesting VARCHAR(10), WSLo DOUBLE, WSHi DOUBLE, SHLo DOUBLE, "
            "SHHi DOUBLE, dept_desc VARCHAR(50), dept_sup VARCHAR(20))"),
          q("INSERT INTO dept2 VALUES ('PROD', 'W', 1, 20, 1, 50, 'Production', 'SUP10')"),
          q("DROP TABLE department"), q("ALTER TABLE dept2 RENAME TO department")},
         "100002", "Li Wei", "Production", "W", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops the test if the database could not be prepared, since the helper's own assertions
        // would not.
        ASSERT_NO_FATAL_FAILURE(Fresh(c.setup));
        // The log directory belongs to the fixture and outlives Fresh, so lines of the preceding
        // case would otherwise be counted again.
        QFile::remove(logs.PathFor(LogName::SaveErrFindEmp));

        const DbError e = lookup->FindEmployee(q(c.card), 2);
        EXPECT_EQ(bool(e), c.passesToCaller) << qPrintable(e.Text());
        const EmployeeRecord& r = lookup->Record(2);
        EXPECT_EQ(r.emp_name, q(c.emp_name));
        EXPECT_EQ(r.dept_desc, q(c.dept_desc));
        EXPECT_EQ(r.ESDTest2, q(c.ESDTest2));
        if (!c.passesToCaller) {
            EXPECT_EQ(r.emp_id, kNotFoundId);
            // Limits read before the failure must be gone as well: card 100001 has an own WSLO1 of
            // 0.5, which is read before WSHI fails. The sum covers the eight limits in one check.
            EXPECT_EQ(r.WSLO1 + r.WSHI1 + r.SHLO1 + r.SHHI1 + r.WSLo + r.WSHi + r.SHLo + r.SHHi, 0.0);
        }
        const QByteArray errors = Log(LogName::SaveErrFindEmp);
        EXPECT_EQ(errors.count('\n'), c.errorLines) << errors.constData();
        if (c.errorLines) {
            EXPECT_TRUE(errors.startsWith(QByteArray(QByteArray("13-Dec-2026 07:30:00: ") + c.card + "\r\n")));
        }
    }
}

// The builds without an error state of their own: the first failure ends
// the lookup and goes to the caller, with what was read until then.
TEST_P(EmployeeTest, FailureOutcomesWhenFailuresPassToTheCaller) {
    const QString toText = IsMariaDb() ? q("ALTER TABLE employee MODIFY WSHI VARCHAR(10)") : QString();
    const QStringList noSupName{
        q("CREATE TABLE dept2 (dept_id VARCHAR(20), ESDTesting VARCHAR(10), WSLo DOUBLE, WSHi DOUBLE, SHLo DOUBLE, "
          "SHHi DOUBLE, dept_desc VARCHAR(50), dept_sup VARCHAR(20))"),
        q("INSERT INTO dept2 VALUES ('PROD', 'W', 1, 20, 1, 50, 'Production', 'SUP10')"), q("DROP TABLE department"),
        q("ALTER TABLE dept2 RENAME TO department")};
    struct Case {
        const char* name;
        QStringList setup;
        const char* card;
        // The full record, because here the slot keeps whatever was read up to the failure.
        EmployeeRecord expected;
    };
    // Fields after the failing one show how far the lookup got. With no department table, card
    // 100002 keeps its own columns, the department and supervisor texts are a blank, and ESDTest2
    // is still empty. With sup_name missing, the department's limits and code are already in
    // place, and sup_id is SUP10 from dept_sup.
    const Case cases[] = {
        {"employee query fails", {q("DROP TABLE employee")}, "100001", NotFound()},
        {"a column of the row cannot be read",  // the limits after WSHI stay unread
         {toText, q("UPDATE employee SET WSHI = 'abc' WHERE card_no = '100001'")}, "100001",
         {.emp_id = q("E100001"), .emp_name = q("Maximilian Oberhofer"), .jobtitle = q("Technician"), .shift = q("B"),
          .department = q("PROD"), .dept_desc = q("Production Line 2"), .sup_id = q("SUP99"),
          .sup_name = q("Victor Lang"), .email = q("victor.lang@example.com"), .ESDTest1 = q("SW"), .WSLO1 = 0.5}},
        {"department query fails", {q("DROP TABLE department")}, "100002",
         {.emp_id = q("E100002"), .emp_name = q("Li Wei"), .jobtitle = q("Assembler"), .shift = q(""),
          .department = q("PROD"), .dept_desc = S, .sup_id = S, .sup_name = S, .email = S, .ESDTest1 = S}},
        {"department sup_name missing", noSupName, "100002",
         {.emp_id = q("E100002"), .emp_name = q("Li Wei"), .jobtitle = q("Assembler"), .shift = q(""),
          .department = q("PROD"), .dept_desc = q("Production"), .sup_id = q("SUP10"), .sup_name = S, .email = S,
          .ESDTest1 = S, .ESDTest2 = q("W"), .WSLo = 1, .WSHi = 20, .SHLo = 1, .SHHi = 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The options of this edition are what turns off the error state; the setups are the same
        // as in the test before.
        ASSERT_NO_FATAL_FAILURE(Fresh(c.setup, editions::Reader800d().lookup));
        QFile::remove(logs.PathFor(LogName::SaveErrFindEmp));
        // Fresh does not touch the scan log either, and the count of one below is meant for this
        // lookup alone.
        QFile::remove(logs.PathFor(LogName::ScanCard));

        EXPECT_TRUE(lookup->FindEmployee(q(c.card), 2));
        EXPECT_EQ(lookup->Record(2), c.expected);
        // Nothing is written to the error log, so the returned error is the caller's one sign of
        // the failure.
        EXPECT_TRUE(Log(LogName::SaveErrFindEmp).isEmpty());
        EXPECT_EQ(Log(LogName::ScanCard).count('\n'), 1);
    }
}

// The sup_id column is optional, unlike sup_name, whose absence is an error. The demo department
// answers SUP11 for this card from its sup_id; without that column the SUP10 of dept_sup remains
// and nothing is logged.
TEST_P(EmployeeTest, DepartmentWithoutSupIdColumnKeepsDeptSup) {
    db->Exec(q("CREATE TABLE dept2 (dept_id VARCHAR(20), ESDTesting VARCHAR(10), WSLo DOUBLE, WSHi DOUBLE, "
               "SHLo DOUBLE, SHHi DOUBLE, dept_desc VARCHAR(50), dept_sup VARCHAR(20), sup_name VARCHAR(50), "
               "sup_email VARCHAR(50))"));
    db->Exec(q("INSERT INTO dept2 VALUES ('PROD', 'W', 1, 20, 1, 50, 'Production', 'SUP10', 'P G', 'pg@x')"));
    db->Exec(q("DROP TABLE department"));
    db->Exec(q("ALTER TABLE dept2 RENAME TO department"));
    ASSERT_FALSE(lookup->FindEmployee(q("100002"), 0));
    EXPECT_EQ(lookup->Record(0).sup_id, q("SUP10"));
    EXPECT_EQ(lookup->Record(0).sup_name, q("P G"));
    EXPECT_TRUE(Log(LogName::SaveErrFindEmp).isEmpty());
}

// Runs the tests of the fixture once per backend. The last argument puts the backend's name into
// the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(Backends, EmployeeTest, ::testing::Values(Backend::Sqlite, Backend::MariaDb),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
