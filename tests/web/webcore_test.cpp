// The board's and the reports' figures on the two real databases, and the
// parts that need none: parameters, CSV, station files, charts.
#include "web/board.h"
#include "web/charts.h"
#include "web/output.h"
#include "web/params.h"
#include "web/queries.h"
#include "web/pages.h"
#include "web/rules.h"
#include "web/statuspage.h"

#include "reader/monitor.h"

#include "common/datetime.h"
#include "common/stationfile.h"
#include "support/qtprint.h"
#include "support/testdb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace kelvane;
using namespace kelvane::web;

namespace {

using Text = std::optional<const char*>;  // nullopt: NULL

// One ESDResult row, as a reader writes it; only the columns the site reads.
struct Row {
    // Row holds bare pointers, so the text must live until Add has run. Tests that compose times
    // or card numbers keep the bytes in a list for that reason. The time has no default: each row
    // has to name it.
    const char* time;
    Text emp = "E1";
    Text station = "ESD01";
    Text result = "Pass";
    // The defaults describe a passing test of E1. Rows are filled by position, so a test writes
    // the fields up to the last one it changes; a field added in the middle would shift the values
    // of existing rows.
    Text ws = "P", lf = "P", rf = "P";
    Text card = "1";
    Text name = "Ann";
    Text dept = "PROD";
};

// Gives an SQL literal: nullopt becomes a bare NULL, which differs from the empty string '', and a
// quote inside the text is doubled, so O'Neil is written 'O''Neil'.
QString literal(Text t) {
    if (!t) return QStringLiteral("NULL");
    return QLatin1Char('\'') + QString::fromUtf8(*t).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// Text that is not an ISO date gives an invalid QDate and no failure here, so a mistyped date
// shows up later as a wrong range.
QDate day(const char* iso) { return QDate::fromString(QLatin1String(iso), Qt::ISODate); }

// Each TEST_P runs once per backend named at INSTANTIATE_TEST_SUITE_P. GoogleTest makes a new
// fixture object for every run, so the database, the connection and the cache start anew and rows
// of one test are not seen by the next.
class WebCore : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        db_ = std::make_unique<FreshDatabase>(GetParam());
        ASSERT_TRUE(db_->Error().isEmpty()) << qPrintable(db_->Error());
        // Open gives back something that is true on failure, hence the ASSERT_FALSE.
        ASSERT_FALSE(site_.Open(db_->Info().connectionString, db_->Info().user, db_->Info().password));
    }
    // Writes through db_ and not through site_, so the rows reach the site's queries from outside
    // its connection. The text is filled in two passes, nine values and then %10. WSVal is 1.5 in
    // every row, which the test log check relies on.
    void Add(const QList<Row>& rows) {
        for (const Row& r : rows)
            db_->Exec(QStringLiteral("INSERT INTO ESDResult (timedate, cardno, emp_id, emp_name, dept_id, stnNo, WS, LF, RF, "
                                     "result, WSVal) VALUES ('%1', %2, %3, %4, %5, %6, %7, %8, %9, %10, 1.5)")
                          .arg(QLatin1String(r.time), literal(r.card), literal(r.emp), literal(r.name), literal(r.dept),
                               literal(r.station), literal(r.ws), literal(r.lf), literal(r.rf))
                          .arg(literal(r.result)));
    }
    // A failed query is reported with EXPECT, because ASSERT cannot be used in a function that
    // returns a value. The caller therefore goes on with whatever the outcome holds.
    TestPage Tests(TestFilter f) {
        const DbOutcome<TestPage> page = QueryTests(site_, f);
        EXPECT_TRUE(page.Ok()) << qPrintable(page.error.Text());
        return page.value;
    }
    // Calls BuildReport directly and leaves cache_ out, so tests can set its result against a
    // report that came through the cache. Both dates belong to the range.
    Report MakeReport(const char* from, const char* to) {
        const DbOutcome<Report> r = BuildReport(site_, {day(from), day(to)});
        EXPECT_TRUE(r.Ok()) << qPrintable(r.error.Text());
        return r.value;
    }

    // Declared before site_ on purpose of order: members are destroyed in reverse, so the site's
    // connection goes before the database object it was opened on.
    std::unique_ptr<FreshDatabase> db_;
    DbConnection site_;  // the site's own connection, as kelvane-web opens it
    ReportCache cache_;
};

TEST_P(WebCore, PassRuleAndStationMatchOnEveryRow) {
    struct Case {
        Text result, ws, lf, rf;
        bool passed;
    };
    // A result of Pass or Fail decides alone, whatever its case or blanks around it. Any other
    // text, such as Error, is a failure even with three P. Only a NULL or empty result leaves it
    // to WS, LF and RF: P, B, blank and NULL let the test pass, while F or X in one of them fails
    // it.
    const Case cases[] = {
        {"Pass", "F", "F", "F", true},  // the result decides
        {"Fail", "P", "P", "P", false},
        {" pass ", "F", "P", "P", true},
        {"Error", "P", "P", "P", false},  // a result that is neither
        {std::nullopt, "P", "P", "P", true},
        {std::nullopt, "P", "B", "", true},  // the classic reader: no result
        {"", "p", " b ", std::nullopt, true},
        {std::nullopt, "F", "P", "P", false},
        {std::nullopt, "P", "P", "F", false},
        {std::nullopt, "P", "X", "P", false},
    };
    QList<Row> rows;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        // Keeps the card texts alive while the rows point at them. Being static, the list goes on
        // growing in the second backend's run, so the entry just added is read with back() and not
        // by index i.
        static QList<QByteArray> cards;
        cards << QByteArray::number(i);
        Row r{"2026-03-02 10:00:00.000"};
        r.result = cases[i].result;
        r.ws = cases[i].ws;
        r.lf = cases[i].lf;
        r.rf = cases[i].rf;
        r.card = cards.back().constData();
        rows << r;
    }
    Add(rows);
    TestFilter all{{day("2026-03-02"), day("2026-03-02")}};
    // The page has to hold all ten rows, or the size check below would fail.
    all.limit = 100;
    const TestPage page = Tests(all);
    ASSERT_EQ(page.tests.size(), qsizetype(std::size(cases)));
    for (const TestRow& t : page.tests) {
        SCOPED_TRACE("card " + t.card.toStdString());
        // All rows carry the same time, so their order on the page says nothing about the case.
        // The card number is the index of the case and leads back to it.
        EXPECT_EQ(t.passed, cases[t.card.toInt()].passed);
    }
    // The passed filter reads the same rule.
    all.passed = false;
    // Five cases fail: Fail, Error, and the three without a result that have an F or an X.
    EXPECT_EQ(Tests(all).total, 5);

    // A station is matched by stnNo cut at "/" and trimmed, in any case.
    Add({{"2026-03-03 10:00:00.000", "E1", "ESD07"},
         {"2026-03-03 10:00:01.000", "E1", "esd07 "},
         {"2026-03-03 10:00:02.000", "E1", " Esd07/2"},
         {"2026-03-03 10:00:03.000", "E1", "ESD07/x/y"},
         {"2026-03-03 10:00:04.000", "E1", "ESD070"},
         {"2026-03-03 10:00:05.000", "E1", "XESD07"},
         {"2026-03-03 10:00:06.000", "E1", "ESD0"},
         {"2026-03-03 10:00:07.000", "E1", std::nullopt}});
    TestFilter byStation{{day("2026-03-03"), day("2026-03-03")}};
    // The wanted name is trimmed and compared without case as well. The first four rows match;
    // ESD070, XESD07 and ESD0 show that part of a name is not enough, and a NULL station matches
    // nothing.
    byStation.station = QStringLiteral(" esd07 ");
    const TestPage matched = Tests(byStation);
    EXPECT_EQ(matched.total, 4);
    // The station comes back already cut and trimmed but in its stored case, hence toUpper.
    for (const TestRow& t : matched.tests) EXPECT_EQ(t.station.toUpper(), QStringLiteral("ESD07"));
}

TEST_P(WebCore, DaysAreLocalDatesOfTimedateWithBothEndsOfTheRangeIn) {
    // The rows stand on both sides of the two outer midnights. The last millisecond of 1 March
    // must not be rounded into 2 March, and midnight of 4 March must not count for 3 March.
    Add({{"2026-03-01 23:59:59.999"},
         {"2026-03-02 00:00:00.000"},
         {"2026-03-03 23:59:59.000"},
         {"2026-03-04 00:00:00.000"}});
    const Report r = MakeReport("2026-03-02", "2026-03-03");
    ASSERT_EQ(r.days.size(), 2);
    EXPECT_EQ(r.days[0].date, day("2026-03-02"));
    EXPECT_EQ(r.days[1].date, day("2026-03-03"));
    EXPECT_EQ(Tests({{day("2026-03-01"), day("2026-03-01")}}).total, 1);
}

// A site database made before the index on timedate still gets its report
// (MariaDB is told to take the index for short ranges, and asked again
// without); a connection that has learnt that the hint is not taken asks
// without it, and its session stays good.
TEST_P(WebCore, ReportWithoutTheTimeIndex) {
    Add({{"2026-03-02 07:00:00.000"}, {"2026-03-02 08:00:00.000", "E2", "ESD02", "Fail", "F"}});
    // With the index in place the hint is taken on MariaDB and not on SQLite, so the same call
    // gives a different answer per backend.
    EXPECT_EQ(TakesTimeIndexHint(site_), GetParam() == Backend::MariaDb);
    // SQLite drops an index by its name alone, while MariaDB also wants the table.
    db_->Exec(GetParam() == Backend::Sqlite ? QStringLiteral("DROP INDEX ix_esdresult_timedate")
                                            : QStringLiteral("DROP INDEX ix_esdresult_timedate ON ESDResult"));
    const Report r = MakeReport("2026-03-01", "2026-03-02");
    // 1 March has no tests and gets no entry, so a range of two days gives one.
    ASSERT_EQ(r.days.size(), 1);
    EXPECT_EQ(r.days[0].failed, 1);
    EXPECT_EQ(Tests({{day("2026-03-02"), day("2026-03-02")}}).total, 2);

    DbConnection fresh;
    ASSERT_FALSE(fresh.Open(db_->Info().connectionString, db_->Info().user, db_->Info().password));
    // Now false on both backends, as the index is gone. A refused hint must not make the
    // connection count as stale, which is checked before and after the queries that are told to
    // leave the hint out.
    EXPECT_FALSE(TakesTimeIndexHint(fresh));
    EXPECT_FALSE(fresh.Stale());
    const DbOutcome<Report> plain = BuildReport(fresh, {day("2026-03-01"), day("2026-03-02")}, false);
    ASSERT_TRUE(plain.Ok()) << qPrintable(plain.error.Text());
    EXPECT_EQ(plain.value.days.size(), 1);
    EXPECT_EQ(QueryTests(fresh, {{day("2026-03-02"), day("2026-03-02")}}, false).value.total, 2);
    EXPECT_FALSE(fresh.Stale());
}

TEST_P(WebCore, ReportFigures) {
    Add({
        // Day 1: E1 fails then passes; E2 passes; a card not found and an
        // empty id count as tests but as no employee.
        {"2026-03-02 07:00:00.000", "E1", "ESD01", "Fail", "F"},
        {"2026-03-02 07:01:00.000", "E1", "ESD01/2", "Pass"},
        {"2026-03-02 08:00:00.000", "E2", "ESD02", "Pass", "P", "P", "P", "2", "Bo", "QA"},
        {"2026-03-02 09:00:00.000", "NotFound", "ESD02", "Fail", "F", "P", "P", "3", "", ""},
        {"2026-03-02 09:30:00.000", "", "ESD02", "Fail", "F", "P", "P", "4", "", ""},
        // Day 2: E1 fails twice more (four in the range), E2 fails once.
        {"2026-03-03 07:00:00.000", "E1", "ESD01", "Fail", "F"},
        {"2026-03-03 07:05:00.000", "E1", "ESD01", std::nullopt, "F", "P", "P"},
        {"2026-03-03 08:00:00.000", "E2", "ESD02", "Fail", "F", "P", "P", "2", "Bo", "QA"},
        // Outside the range: not counted anywhere.
        {"2026-03-04 07:00:00.000", "E2", "ESD02", "Fail", "F", "P", "P", "2", "Bo", "QA"},
        {"2026-03-01 07:00:00.000", "E2", "ESD02", "Fail", "F", "P", "P", "2", "Bo", "QA"},
        // The demo's E173644 passes on the last day: not in the untested list.
        {"2026-03-03 06:00:00.000", "E173644", "ESD03", "Pass", "P", "P", "P", "173644", "Anna Keller", "WH"},
    });
    const Report r = MakeReport("2026-03-02", "2026-03-03");
    ASSERT_EQ(r.days.size(), 2);
    const DayFigures& d1 = r.days[0];
    // The two rows without a known employee are among the five tests but not among the employees.
    // E1 counts as passed although its first test failed, since one pass in the day is enough.
    EXPECT_EQ(d1.tests, 5);
    EXPECT_EQ(d1.passed, 2);
    EXPECT_EQ(d1.failed, 3);
    EXPECT_EQ(d1.employeesTested, 2);
    EXPECT_EQ(d1.employeesPassed, 2);
    // Two employees, of whom E2 alone passed first: 1 / 2, which a double holds exactly. One third
    // on the second day is not exact and needs the tolerance.
    EXPECT_EQ(d1.FirstTestPassRate(), 0.5);  // E1's first test failed
    const DayFigures& d2 = r.days[1];
    // E1 fails twice, once through WS because the result is NULL, E2 fails and E173644 passes:
    // four tests, three employees, one of them passed.
    EXPECT_EQ(d2.tests, 4);
    EXPECT_EQ(d2.passed, 1);
    EXPECT_EQ(d2.employeesTested, 3);
    EXPECT_EQ(d2.employeesPassed, 1);
    EXPECT_NEAR(*d2.FirstTestPassRate(), 1.0 / 3, 1e-9);

    ASSERT_EQ(r.stations.size(), 3);
    EXPECT_EQ(r.stations[0].station, QStringLiteral("ESD01"));
    // ESD01/2 counts for ESD01: two tests on each day, of which one passed.
    EXPECT_EQ(r.stations[0].tests, 4);
    EXPECT_EQ(r.stations[0].failed, 3);
    EXPECT_EQ(r.stations[1].station, QStringLiteral("ESD02"));
    EXPECT_EQ(r.stations[1].tests, 4);
    EXPECT_EQ(r.stations[1].failed, 3);

    ASSERT_EQ(r.departments.size(), 4);  // "" (no department), PROD, QA, WH
    // Both rows without a department have no real employee either, so the line shows two tests and
    // no employees. It sorts before the named departments.
    EXPECT_EQ(r.departments[0].department, QString());
    EXPECT_EQ(r.departments[0].tests, 2);
    EXPECT_EQ(r.departments[0].employees, 0);
    EXPECT_EQ(r.departments[1].department, QStringLiteral("PROD"));
    EXPECT_EQ(r.departments[1].tests, 4);
    EXPECT_EQ(r.departments[1].passed, 1);
    EXPECT_EQ(r.departments[1].employees, 1);

    ASSERT_EQ(r.repeatedFailures.size(), 1);
    EXPECT_EQ(r.repeatedFailures[0].empId, QStringLiteral("E1"));
    // E1 fails once on 2 March and twice on 3 March, three in all. E2 has one failure inside the
    // range and is not listed; its failures on 1 and 4 March would show here if the range leaked.
    // The last failure is the row with the NULL result, so this list uses the same pass rule.
    EXPECT_EQ(r.repeatedFailures[0].failed, 3);
    EXPECT_EQ(ShownTime(r.repeatedFailures[0].lastFailed), QStringLiteral("2026-03-03 07:05:00"));

    // The demo's active employees but the one who passed on the last day;
    // E100006 is INACTIVE and the DEFAULT row holds limits.
    QStringList untested;
    for (const EmployeeLine& e : r.untested) untested << e.empId;
    EXPECT_FALSE(untested.contains(QStringLiteral("E173644")));
    EXPECT_FALSE(untested.contains(QStringLiteral("E100006")));
    EXPECT_FALSE(untested.contains(QStringLiteral("DEFAULT")));
    EXPECT_TRUE(untested.contains(QStringLiteral("E100001")));
    // A set drops duplicates, so equal sizes mean that nobody is listed twice.
    EXPECT_EQ(untested.size(), QSet<QString>(untested.begin(), untested.end()).size());
    // On the first day E173644 had no test at all.
    EXPECT_TRUE(MakeReport("2026-03-02", "2026-03-02").untested.size() == r.untested.size() + 1);
}

// Who was tested on a day, who passed, and whose first test of the day
// passed, where the order of an employee's tests decides: a day per case.
TEST_P(WebCore, EmployeesFirstTestOfTheDay) {
    struct Test {
        const char* time;  // on the case's day
        Text emp;
        Text result;
    };
    struct Case {
        const char* what;
        QList<Test> tests;
        // These count employees, not tests. "first passes, a later one fails" has two tests of one
        // employee: tested 1, passed 1 because one test passed, and firstPassed 1 because the
        // earliest did.
        int tested, passed, firstPassed;
    };
    // The earliest time decides, whatever the order of writing, and milliseconds count: a pass at
    // .001 comes before a failure at .002. At exactly the same time a failure goes first, even if
    // the pass was written before it. Blanks around an id are ignored, so " E1", "E1" and "E1 "
    // are one employee with one first test.
    const Case cases[] = {
        {"first fails, a later one passes", {{"07:00:00.000", "E1", "Fail"}, {"07:01:00.000", "E1", "Pass"}}, 1, 1, 0},
        {"first passes, a later one fails", {{"07:00:00.000", "E1", "Pass"}, {"07:01:00.000", "E1", "Fail"}}, 1, 1, 1},
        {"written out of order", {{"09:00:00.000", "E1", "Pass"}, {"07:00:00.000", "E1", "Fail"}}, 1, 1, 0},
        {"two in the same second, a failure first", {{"07:00:00.000", "E1", "Pass"}, {"07:00:00.000", "E1", "Fail"}}, 1, 1, 0},
        {"two passes in the same second", {{"07:00:00.000", "E1", "Pass"}, {"07:00:00.000", "E1", "Pass"}}, 1, 1, 1},
        {"two failures in the same second, then a pass",
         {{"07:00:00.000", "E1", "Fail"}, {"07:00:00.000", "E1", "Fail"}, {"07:30:00.000", "E1", "Pass"}}, 1, 1, 0},
        {"the same second a millisecond apart", {{"07:00:00.001", "E1", "Pass"}, {"07:00:00.002", "E1", "Fail"}}, 1, 1, 1},
        {"failures only", {{"07:00:00.000", "E1", "Fail"}, {"08:00:00.000", "E1", "Fail"}}, 1, 0, 0},
        {"one id with blanks around it",
         {{"07:00:00.000", " E1", "Pass"}, {"08:00:00.000", "E1", "Fail"}, {"09:00:00.000", "E1 ", "Fail"}}, 1, 1, 1},
        {"blanks after it", {{"07:00:00.000", "E1  ", "Pass"}, {"08:00:00.000", "E1", "Fail"}}, 1, 1, 1},
        {"blanks around it, the blank one failing first",
         {{"07:00:00.000", "  E1  ", "Fail"}, {"08:00:00.000", "E1", "Pass"}}, 1, 1, 0},
        {"two employees, each first test deciding for its own",
         {{"07:00:00.000", "E1", "Fail"}, {"07:00:00.000", "E2", "Pass"}, {"07:05:00.000", "E2", "Fail"},
          {"07:06:00.000", "E1", "Pass"}, {"06:00:00.000", "E3", "Pass"}},
         3, 3, 2},
        {"no employee: tests, but nobody's first",
         {{"06:00:00.000", "NotFound", "Fail"}, {"06:00:00.000", "", "Pass"}, {"06:00:00.000", std::nullopt, "Fail"},
          {"07:00:00.000", "E1", "Pass"}},
         1, 1, 1},
        {"the day before's failure is not this day's first",
         {{"00:00:00.000", "E1", "Pass"}, {"23:59:59.999", "E1", "Fail"}}, 1, 1, 1},
    };
    const QDate first = day("2026-04-01");
    // Owns the composed times, as each Row keeps a pointer into them until Add. The list may move
    // its entries as it grows, but the bytes they hold stay where they are.
    QList<QByteArray> times;
    QList<Row> rows;
    for (int i = 0; i < int(std::size(cases)); ++i)
        for (const Test& t : cases[i].tests) {
            // Case i falls on the i-th day after 1 April, so the case at index 3 is tested on 4
            // April and the cases do not mix.
            times << (first.addDays(i).toString(Qt::ISODate) + QLatin1Char(' ') + QLatin1String(t.time)).toLatin1();
            Row r{times.back().constData(), t.emp};
            r.result = t.result;
            rows << r;
        }
    // The day before the last case ends with a failure of E1 at midnight's edge.
    const QByteArray before = first.addDays(int(std::size(cases)) - 2).toString(Qt::ISODate).toLatin1() + " 23:59:59.999";
    // With 14 cases this row lands on 13 April, at the end of the "no employee" case, one
    // millisecond before E1 passes at midnight of the 14th. Were it counted for the 14th, that
    // day's first test would be a failure.
    rows << Row{before.constData(), "E1", "ESD01", "Fail"};
    Add(rows);
    const Report r = BuildReport(site_, {first, first.addDays(int(std::size(cases)) - 1)}).value;
    ASSERT_EQ(r.days.size(), qsizetype(std::size(cases)));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].what);
        const DayFigures& d = r.days[i];
        EXPECT_EQ(d.date, first.addDays(i));
        // The extra row makes five tests of the four in the last case but one. Its employee
        // figures stay the same, because E1 already passed at 07:00 that day.
        EXPECT_EQ(d.tests, cases[i].tests.size() + (i == int(std::size(cases)) - 2 ? 1 : 0));
        EXPECT_EQ(d.employeesTested, cases[i].tested);
        EXPECT_EQ(d.employeesPassed, cases[i].passed);
        EXPECT_EQ(d.firstTestPassed, cases[i].firstPassed);
    }
}

// The days before today are kept once read; a row written late into them,
// and every row of today, is in the next report.
TEST_P(WebCore, KeptDaysGiveTheSameReportAndFollowLateRows) {
    const QList<Row> rows = {
        {"2026-03-01 07:00:00.000", "E1", "ESD01", "Fail", "F"},
        {"2026-03-01 07:05:00.000", "E1", "ESD01/2", "Pass"},
        {"2026-03-02 08:00:00.000", "E2", "ESD02", "Fail", "F", "P", "P", "2", "Bo", "QA"},
        {"2026-03-02 08:30:00.000", "E2", "ESD02", "Fail", "F", "P", "P", "2", "Bo", "QA"},
        {"2026-03-03 06:00:00.000", "E1", "ESD03", "Pass"},
    };
    Add(rows);
    const DayRange range{day("2026-03-01"), day("2026-03-03")};
    // Passed in, not read from the clock, so that 1 and 2 March count as past days and 3 March as
    // the current one whenever the test runs.
    const QDate today = day("2026-03-03");
    // Builds the report once straight from the database and once through cache_, and compares both
    // as JSON, so every figure that ReportJson writes is covered. The cache lives on between
    // calls, which makes the order of the calls below part of the test.
    auto same = [&](const char* when) -> Report {
        SCOPED_TRACE(when);
        const DbOutcome<Report> direct = BuildReport(site_, range);
        const DbOutcome<Report> kept = cache_.Build(site_, range, today);
        EXPECT_TRUE(direct.Ok() && kept.Ok()) << qPrintable(kept.error.Text());
        EXPECT_EQ(QJsonDocument(ReportJson(kept.value)).toJson(), QJsonDocument(ReportJson(direct.value)).toJson());
        return kept.value;
    };
    // The first call finds an empty cache and fills it; the second, with the same range, can use
    // the days kept by it.
    same("first");
    same("kept");
    Add({{"2026-03-03 06:30:00.000", "E2", "ESD02", "Fail", "F", "P", "P", "2", "Bo", "QA"}});  // today
    // E2 failed twice on 2 March and now once more today. The three failures put E2 on the list,
    // so kept days and today have to be added up together.
    EXPECT_EQ(same("a row of today").repeatedFailures.size(), 1);
    Add({{"2026-03-01 09:00:00.000", "E3", "ESD04", "Pass"}});  // written late into a kept day
    const Report late = same("a late row");
    ASSERT_FALSE(late.days.isEmpty());
    // 1 March had two tests when it was kept. The late row makes three and brings in ESD04 as a
    // fourth station, so the kept figures of that day must have been replaced.
    EXPECT_EQ(late.days[0].tests, 3);
    EXPECT_EQ(late.stations.size(), 4);
}

// The ranges read ahead of anybody stay kept whatever else is asked. A row
// changed in place (the count stays) is seen by a walk only: a kept range
// still shows it as it was.
TEST_P(WebCore, PinnedRangesStayWhateverElseIsAsked) {
    Add({{"2026-02-20 07:00:00.000"}});
    const QDate today = day("2026-03-03");
    // Both ranges contain the one row of 20 February, so each report has one day to look at.
    const DayRange month{day("2026-02-01"), today}, year{day("2025-03-03"), today};
    // Pinned before they are first built; the builds after it then fill them.
    cache_.Pin({month, year}, today);
    for (const DayRange& r : {month, year}) ASSERT_TRUE(cache_.Build(site_, r, today).Ok());
    // Asks for kRanges other ranges, each a single day of January 2001, to press the pinned ones
    // out if they could be. The dates are valid as long as kRanges is at most 31.
    for (int i = 1; i <= ReportCache::kRanges; ++i) {
        const QDate other(2001, 1, i);
        ASSERT_TRUE(cache_.Build(site_, {other, other}, today).Ok());
    }
    db_->Exec(QStringLiteral("UPDATE ESDResult SET result = 'Fail'"));
    for (const DayRange& r : {month, year}) {
        SCOPED_TRACE(r.Days());
        const DbOutcome<Report> kept = cache_.Build(site_, r, today);
        ASSERT_TRUE(kept.Ok()) << qPrintable(kept.error.Text());
        ASSERT_EQ(kept.value.days.size(), 1);
        // The row now says Fail, so a count of 0 shows that the figures came from the cache and
        // were not read again.
        EXPECT_EQ(kept.value.days[0].failed, 0);
    }
    // The counterpart: a report past the cache does see the failure, which proves that the update
    // reached the table.
    const Report walked = MakeReport("2026-02-02", "2026-03-03");
    ASSERT_EQ(walked.days.size(), 1);
    EXPECT_EQ(walked.days[0].failed, 1);
}

TEST_P(WebCore, TestLogNewestFirstFilteredAndPaged) {
    QList<Row> rows;
    // Static, so the pointers handed to the rows stay valid until Add.
    static const QByteArray times[] = {"2026-03-02 07:00:00.000", "2026-03-02 08:00:00.000", "2026-03-02 09:00:00.000",
                                       "2026-03-02 10:00:00.000", "2026-03-02 11:00:00.000"};
    for (int i = 0; i < 5; ++i) {
        Row r{times[i].constData()};
        // Even rows are E1 with card 111, odd ones E2 with card 222, so E1 has three tests and E2
        // two. The newest, at 11:00, belongs to E1 and is the one failure.
        r.emp = i % 2 ? "E2" : "E1";
        r.card = i % 2 ? "222" : "111";
        r.result = i == 4 ? "Fail" : "Pass";
        rows << r;
    }
    Add(rows);
    TestFilter f{{day("2026-03-02"), day("2026-03-02")}};
    f.limit = 2;
    TestPage p = Tests(f);
    // The total counts every match and not the two rows on the page, so a reader of the page can
    // work out how many more there are.
    EXPECT_EQ(p.total, 5);
    ASSERT_EQ(p.tests.size(), 2);
    EXPECT_EQ(ShownTime(p.tests[0].time), QStringLiteral("2026-03-02 11:00:00"));
    EXPECT_FALSE(p.tests[0].passed);
    EXPECT_EQ(p.tests[0].wsVal, 1.5);
    // Skips four of the five rows, which leaves the oldest alone on a page that could hold two.
    f.offset = 4;
    p = Tests(f);
    ASSERT_EQ(p.tests.size(), 1);
    EXPECT_EQ(ShownTime(p.tests[0].time), QStringLiteral("2026-03-02 07:00:00"));

    struct Case {
        const char* emp;
        std::optional<bool> passed;
        qint64 total;
    };
    // The emp filter matches the card number as well as the id: "222" finds the two tests of E2.
    // An empty one filters nothing, so true alone gives the four passes. Filters combine, so E1
    // with false leaves the 11:00 test.
    for (const Case& c : {Case{"E1", std::nullopt, 3}, Case{"222", std::nullopt, 2}, Case{"E1", false, 1},
                          Case{"", true, 4}, Case{"E9", std::nullopt, 0}}) {
        SCOPED_TRACE(c.emp);
        TestFilter g{{day("2026-03-02"), day("2026-03-02")}};
        g.emp = QString::fromLatin1(c.emp);
        g.passed = c.passed;
        EXPECT_EQ(Tests(g).total, c.total);
    }
    TestFilter employee{{day("2026-03-02"), day("2026-03-02")}};
    employee.empId = QStringLiteral("E2");
    EXPECT_EQ(Tests(employee).total, 2);
}

TEST_P(WebCore, BoardCountsTodayPerStationAndShowsTheLastTest) {
    QTemporaryDir dir;
    StationRecord a, b, unnamed;
    a.SetName(u"ESD01");
    a.SetDesc(u"Gate A");
    b.SetName(u"esd02 ");
    // Panel 2 has no name and gets no tile, so the board ends up with two. The second tile still
    // carries panel number 3 from the file, not its place in the list.
    ASSERT_TRUE(SaveStationRecords(StationFilePath(dir.path()), {{1, a}, {2, unnamed}, {3, b}}));
    Add({{"2026-03-02 07:00:00.000", "E1", "ESD01/1", "Pass"},
         {"2026-03-02 08:00:00.000", "E2", "esd01", "Fail", "F", "P", "P", "2", "<b>Bo</b>"},
         {"2026-03-01 23:00:00.000", "E1", "ESD02", "Pass"},
         {"2026-03-02 09:00:00.000", "E1", "ESD09", "Pass"}});
    Board board = ReadStationFiles({dir.path()}, QDateTime(day("2026-03-02"), QTime(12, 0)));
    const DbOutcome<TodaysTests> today = ReadTodaysTests(site_, day("2026-03-02"));
    ASSERT_TRUE(today.Ok()) << qPrintable(today.error.Text());
    EXPECT_EQ(today.value.stations.value(q("ESD09")).tests, 1);  // no tile, but read
    // The figures of another day leave the tiles as they are.
    Board tomorrow = ReadStationFiles({dir.path()}, QDateTime(day("2026-03-03"), QTime(0, 1)));
    ApplyTodaysTests(today.value, tomorrow);
    EXPECT_EQ(tomorrow.stations[0].tests, 0);
    EXPECT_FALSE(tomorrow.stations[0].lastTest);
    ApplyTodaysTests(today.value, board);
    ASSERT_EQ(board.stations.size(), 2);
    const StationTile& s1 = board.stations[0];
    // ESD01/1 and esd01 are both counted on the tile of ESD01. The later of the two, at 08:00, is
    // the last test, and its name is kept as raw text with the markup in it.
    EXPECT_EQ(s1.tests, 2);
    EXPECT_EQ(s1.passed, 1);
    ASSERT_TRUE(s1.lastTest);
    EXPECT_EQ(s1.lastTest->name, QStringLiteral("<b>Bo</b>"));
    EXPECT_FALSE(s1.lastTest->passed);
    EXPECT_EQ(s1.lastTest->ws, QStringLiteral("F"));
    EXPECT_EQ(board.stations[1].panel, 3);
    EXPECT_EQ(board.stations[1].tests, 0);  // its test was yesterday
    EXPECT_FALSE(board.stations[1].lastTest);
}

// The backend's name becomes the end of each test's name; GoogleTest accepts letters, digits and
// underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Backends, WebCore, ::testing::Values(Backend::Sqlite, Backend::MariaDb),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

TEST(WebParams, RangesAndFiltersWithOneLineReasons) {
    const QDate today = day("2026-03-10");
    struct Case {
        const char* query;
        const char* error;  // part of the reason; nullptr: accepted
        const char* from = nullptr;
        const char* to = nullptr;
    };
    // Without from, the range starts 30 days before its end: 10 March goes back to 8 February, and
    // to=2026-03-05 to 3 February. Length is counted with both ends, so 1 March 2025 to 1 March
    // 2026 is 366 days and still accepted, while one day more is refused. A limit must lie between
    // 1 and 1000.
    const Case cases[] = {
        {"", nullptr, "2026-02-08", "2026-03-10"},
        {"from=2026-03-01&to=2026-03-01", nullptr, "2026-03-01", "2026-03-01"},
        {"to=2026-03-05", nullptr, "2026-02-03", "2026-03-05"},
        {"from=2025-03-01&to=2026-03-01", nullptr, "2025-03-01", "2026-03-01"},  // 366 days
        {"from=2025-02-28&to=2026-03-01", "367 days"},
        {"from=2026-03-02&to=2026-03-01", "before from"},
        {"from=2026-02-30", "from is not a date"},
        {"from=yesterday", "from is not a date"},
        {"to=2026-3-1", "to is not a date"},
        {"limit=1001", "limit"},
        {"limit=0", "limit"},
        {"limit=-5", "limit"},
        {"limit=1000", nullptr},
        {"offset=x", "offset"},
        {"passed=yes", "passed is true or false"},
        {"passed=false&station=ESD01&emp=E1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Parsed<TestFilter> f = ParseTestFilter(QUrlQuery(QString::fromLatin1(c.query)), today);
        if (!c.error) {
            EXPECT_TRUE(f.Ok()) << qPrintable(f.error);
            // Rows that expect no dates leave these null, and the range is then not checked.
            if (c.from) {
                EXPECT_EQ(f.value.range.from, day(c.from));
            }
            if (c.to) {
                EXPECT_EQ(f.value.range.to, day(c.to));
            }
        } else {
            // An accepted query would have an empty reason, which contains none of the expected
            // parts, so this also catches a filter that should have been refused.
            EXPECT_TRUE(f.error.contains(QLatin1String(c.error))) << qPrintable(f.error);
            EXPECT_FALSE(f.error.contains(QLatin1Char('\n')));
        }
    }
}

TEST(WebCsv, FormulaCellsAreLedByAQuoteAndSeparatorsQuoted) {
    struct Case {
        const char* cell;
        const char* written;
    };
    // A cell is led by a quote if it begins with =, +, - or @, so a=b is left alone while -3 is
    // not. That step comes before the CSV quoting: ="x",y first becomes '="x",y, and then its
    // quotes are doubled and the whole is put in quotes.
    for (const Case& c : {Case{"=1+2", "'=1+2"}, Case{"+SUM(A1)", "'+SUM(A1)"}, Case{"-3", "'-3"},
                          Case{"@cmd", "'@cmd"}, Case{"a=b", "a=b"}, Case{"Li, Wei", "\"Li, Wei\""},
                          Case{"=\"x\",y", "\"'=\"\"x\"\",y\""}, Case{"", ""}}) {
        SCOPED_TRACE(c.cell);
        EXPECT_EQ(CsvCell(QString::fromLatin1(c.cell)), QString::fromLatin1(c.written));
    }
    TestPage page;
    page.total = 1;
    page.tests << TestRow{QDateTime(day("2026-03-02"), QTime(7, 0)), QStringLiteral("=HYPERLINK(\"x\")"), QStringLiteral("E1")};
    const QByteArray csv = TestsCsv(page);
    EXPECT_TRUE(csv.contains("2026-03-02 07:00:00,\"'=HYPERLINK(\"\"x\"\")\",E1,")) << csv.constData();
}

TEST(WebStationFiles, TilesOnlineByTimeAndReadersStaleByTheFileAge) {
    QTemporaryDir dir, missing;
    const QDateTime now(day("2026-03-02"), QTime(12, 0));
    struct Tile {
        const char* name;
        int secondsAgo;  // -1: never heard
        bool online;
    };
    // A station is online up to and including 120 seconds after it was last heard; at 121 it is
    // not.
    const Tile tiles[] = {{"A", 5, true}, {"B", 120, true}, {"C", 121, false}, {"D", -1, false}};
    QList<QPair<int, StationRecord>> records;
    for (int i = 0; i < 4; ++i) {
        StationRecord r;
        r.SetName(QString::fromLatin1(tiles[i].name));
        // A lastTime of 0 stands for a station that was never heard; the others get the time as a
        // day number.
        r.lastTime = tiles[i].secondsAgo < 0 ? 0 : ToDays(now.addSecs(-tiles[i].secondsAgo));
        r.online = -1;  // a stopped reader leaves the flag as it was
        records.append({i + 1, r});
    }
    const QString file = StationFilePath(dir.path());
    ASSERT_TRUE(SaveStationRecords(file, records));
    // The same limit test for the file's age: at 40 seconds the reader is current, at 41 it is
    // stale.
    for (const auto& [age, stale] : {std::pair{40, false}, std::pair{41, true}}) {
        QFile f(file);
        // Opened for reading and writing because write-only would empty the file, and setFileTime
        // needs it open. The time is set from the fixed now, so the ages are exact and no waiting
        // is needed.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(now.addSecs(-age), QFileDevice::FileModificationTime));
        f.close();
        // The second directory exists but holds no station file. It still gets a reader entry,
        // stale and without a written time, and adds no tiles.
        const Board b = ReadStationFiles({dir.path(), missing.path()}, now);
        ASSERT_EQ(b.readers.size(), 2);
        EXPECT_EQ(b.readers[0].stale, stale) << age;
        EXPECT_TRUE(b.readers[1].stale);
        EXPECT_FALSE(b.readers[1].written.isValid());
        ASSERT_EQ(b.stations.size(), 4);
        // Tiles are judged by their own last time and not by the reader's state, so they are the
        // same in both rounds.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(b.stations[i].online, tiles[i].online) << tiles[i].name;
    }
}

TEST(WebCharts, NamesAreTextInTheSvg) {
    // The figures are tests, passed and failed, which gives "3 failed of 4". The name with %1 must
    // come out unchanged, so it must not be taken for a place mark when the chart's text is put
    // together.
    const QString svg = FailuresChart({{QStringLiteral("<script>x</script>"), 4, 1, 3}, {QStringLiteral("%1 & 'b'"), 2, 2, 0}});
    EXPECT_FALSE(svg.contains(QStringLiteral("<script>")));
    EXPECT_TRUE(svg.contains(QStringLiteral("&lt;script&gt;x&lt;/script&gt;: 3 failed of 4")));
    EXPECT_TRUE(svg.contains(QStringLiteral("%1 &amp; &#39;b&#39;")));
    EXPECT_TRUE(PassRateChart({}).contains(QStringLiteral("No tests")));
}

}  // namespace

// A reader's status page, as the reader writes it, read back and shown as
// its own script would show it; nothing of the file is passed on as markup.
TEST(StatusPages, WrittenByTheReaderReadBackAndShown) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDateTime now(QDate(2026, 12, 14), QTime(10, 0, 0));
    // Writes a page with two rows, the header at now and a station 60 seconds older, after a first
    // line that begins with script marks. An ASSERT that fails inside leaves this lambda, not the
    // test.
    auto write = [&](const QString& path) {
        QDir().mkpath(QFileInfo(path).path());
        const QString page = QStringLiteral("<%Dim theTime %>\r\n<BR><BR><font face=verdana size=2>\r\n"
                                            "<table border=1 width=630 cellpading=0 cellspacing=0>\r\n") +
                             StatusRow(QStringLiteral("ESD Station Status as at "), now) + QStringLiteral("\r\n") +
                             StatusRow(HtmlEscape(QStringLiteral("G<1>      ~ Hall \"B\" & 'C'")), now.addSecs(-60)) +
                             QStringLiteral("\r\n</table>\r\n");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(page.toLatin1());
    };
    // A site of the package keeps its page inside its directory; a reader
    // run by hand writes it beside its directory.
    const QString site = root.filePath(QStringLiteral("site1"));
    write(site + QStringLiteral("/WebReport/StnStatus.inc"));
    const QString plain = root.filePath(QStringLiteral("apps/reader"));
    write(root.filePath(QStringLiteral("apps/WebReport/StnStatus.inc")));
    const QString none = root.filePath(QStringLiteral("elsewhere/reader"));
    // The directory is there but has no page in either place, which gives an empty path and no
    // error.
    QDir().mkpath(none);

    for (const QString& dir : {site, plain}) {
        SCOPED_TRACE(qPrintable(dir));
        const SiteStatusPage page = ReadStatusPage(dir);
        EXPECT_FALSE(page.path.isEmpty());
        ASSERT_EQ(page.rows.size(), 2);
        EXPECT_EQ(page.rows[0].text, QStringLiteral("ESD Station Status as at "));
        EXPECT_EQ(page.rows[0].time, now);
        // The escaped characters come back as they were and the run of blanks is kept, so the text
        // read equals the text before HtmlEscape.
        EXPECT_EQ(page.rows[1].text, QStringLiteral("G<1>      ~ Hall \"B\" & 'C'"));
        EXPECT_EQ(page.rows[1].time, now.addSecs(-60));
    }
    EXPECT_TRUE(ReadStatusPage(none).path.isEmpty());

    // Ten seconds later the header is 10 seconds old and fresh, while the station's row is 70
    // seconds old and stale. The names are escaped again on the way out, so "<1>" does not appear
    // as markup.
    const QString shown = QString::fromUtf8(
        StatusPagesPage({ReadStatusPage(site), ReadStatusPage(none)}, now.addSecs(10)));
    EXPECT_TRUE(shown.contains(QStringLiteral("<tr class=\"fresh\"><td>ESD Station Status as at </td>"))) << qPrintable(shown);
    EXPECT_TRUE(shown.contains(QStringLiteral("<tr class=\"stale\"><td>G&lt;1&gt;"))) << qPrintable(shown);
    EXPECT_FALSE(shown.contains(QStringLiteral("<1>")));
    EXPECT_FALSE(shown.contains(QStringLiteral("<%")));
    EXPECT_TRUE(shown.contains(QStringLiteral("No status page"))) << qPrintable(shown);
    // Viewed 41 s after it was written, the header too is stale: the reader stopped.
    EXPECT_TRUE(QString::fromUtf8(StatusPagesPage({ReadStatusPage(site)}, now.addSecs(41)))
                    .contains(QStringLiteral("<tr class=\"stale\"><td>ESD Station Status as at </td>")));
}
