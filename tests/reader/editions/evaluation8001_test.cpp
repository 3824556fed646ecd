// kelvane-8001's evaluation on fresh SQLite and MariaDB demo databases.
#include "reader/editions/evaluation8001.h"
#include "support/qtprint.h"

#include "reader/editions/editions.h"

#include "support/evaluationbench.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvane;
using namespace Qt::StringLiterals;

namespace {


// The reply's time stamp at the bench's clock.
QString stamp() { return QLatin1Char('@') + FormatDateTime(Now(), u"yy/mm/dd hh:mm:ss"); }

// The build's evaluation on a fresh demo database, at a fixed clock.
class Bench : public EvaluationBench {
public:
    // EvaluationParts dereferences shared, lookup and recorder, so they must be set by the time
    // makeEvaluation runs; keep that call after Connect. admin and attendance are ready here
    // because member initialisers run before this body. The sixth part stays null.
    explicit Bench(Backend backend) : EvaluationBench(backend, editions::Reader8001()) {
        Connect();
        evaluation = profile.makeEvaluation(
            EvaluationParts{*shared, *lookup, *recorder, admin, attendance, nullptr, console, logs, {}}, Settings{});
    }

    Verdict Evaluate(TestRecord& t) { return evaluation->EvaluateTest(t); }
    // The defaults describe a test that passes on all three readings. testTime stays unset, so a
    // case that depends on the row's time has to fill it in before Evaluate. Slot 2 decides which
    // panel and lookup record the tests inspect afterwards.
    TestRecord Test(const QString& card, const char* ws = "5.00", const char* lf = "8.00", const char* rf = "4.10",
                    const char* station = "ESD01") {
        TestRecord t;
        t.card = card;
        t.ws = q(ws);
        t.lf = q(lf);
        t.rf = q(rf);
        t.station = q(station);
        t.slot = 2;
        // Built from the same values as the fields: card 173644 with the defaults gives
        // "Result:173644", a line break, then "5.00 8.00 4.10 ESD01#". The log checks search for
        // this text, so a change here must be made there too.
        t.quotedRecord = QStringLiteral("Result:") + card + QStringLiteral("\r\n") + t.ws + QLatin1Char(' ') + t.lf +
                         QLatin1Char(' ') + t.rf + QLatin1Char(' ') + t.station + QLatin1Char('#');
        return t;
    }
    // A result row as an earlier test, or another reader, left it.
    void Pass(const char* empId, const char* ws, const char* timedate) {
        // The result column gets 'Pass' whatever ws says, so a row with ws "L" can be told from a
        // pass by its WS column alone. The values are pasted into the SQL text; doubling the quote
        // turns O'Neil into 'O''Neil', without which the literal would end early.
        db.Exec(QStringLiteral("INSERT INTO ESDResult (timedate, emp_id, WS, LF, RF, result) "
                               "VALUES ('%1', '%2', '%3', 'P', 'P', 'Pass')")
                    .arg(q(timedate), q(empId).replace(QLatin1Char('\''), q("''")), q(ws)));
    }

    AdminChecks admin{AdminSource{}, {}};
    AttendancePoster attendance{AdminSource{}, {}};
    std::unique_ptr<Evaluation> evaluation;
};

class Evaluation8001Test : public ::testing::TestWithParam<Backend> {};

// The switch comes an hour after the start it switches to: 12:59 still gives 00:00, 13:00 gives
// 12:00. A pass made after noon but before 13:00 can thus count in both halves of the day. The 30
// seconds in the input show that the start is cut to the full hour.
TEST(RetestWindow, StartsAtMidnightOrNoon) {
    struct Case { int hour, minute; int start; };
    const Case cases[] = {{0, 0, 0}, {0, 10, 0}, {11, 55, 0}, {12, 0, 0}, {12, 59, 0}, {13, 0, 12}, {23, 59, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hour * 100 + c.minute);
        EXPECT_EQ(RetestWindowStart(MakeDateTime(2026, 12, 13, c.hour, c.minute, 30)),
                  MakeDateTime(2026, 12, 13, c.start, 0, 0));
    }
}

// Whether a test asks for the wrist strap, by the passes already recorded.
TEST_P(Evaluation8001Test, RetestRule) {
    // The cases share one database, so both employees are added once. The first has an empty id,
    // which must not match a row whose emp_id is empty too; the second has a quote in its id,
    // which the query for passes must cope with.
    Bench bench(GetParam());
    bench.db.Exec(q("INSERT INTO employee (card_no, emp_id, emp_name, department, status) "
                    "VALUES ('700001', '', 'Ida Noid', 'WH', 'ACTIVE')"));
    bench.db.Exec(q("INSERT INTO employee (card_no, emp_id, emp_name, department, status) "
                    "VALUES ('700002', 'O''Neil', 'Kate O''Neil', 'WH', 'ACTIVE')"));
    struct Row { const char* empId; const char* ws; const char* timedate; };
    struct Case {
        const char* name;
        std::vector<Row> rows;  // in the order the table receives them
        int hour, minute;       // the PC's clock on 13 December 2026
        const char* card;
        const char* reply;  // before the time stamp
    };
    // A full test answers with p first and SW last, a feet-only one with b and a bare S. The
    // window leaves out its start, since a pass at 12:00:00 does not count at 13:05, but takes in
    // the present second, since one at 09:00:00 counts at 9:00. Of the WS letters tried here, P
    // alone is a pass; L, H and B leave the full test in place.
    const Case cases[] = {
        {"no pass: full test", {}, 9, 0, "173644", "Anna Keller    $pPQSW"},
        {"feet only inside the half-day", {{"E173644", "P", "2026-12-13 08:10:00"}}, 11, 55, "173644",
         "Anna Keller    $bPQS"},
        {"full test after 13:00 for a morning pass", {{"E173644", "P", "2026-12-13 08:10:00"}}, 13, 5, "173644",
         "Anna Keller    $pPQSW"},
        {"hour 12 is still the morning", {{"E173644", "P", "2026-12-13 12:30:00"}}, 12, 50, "173644",
         "Anna Keller    $bPQS"},
        {"a pass after noon counts after 13:00", {{"E173644", "P", "2026-12-13 12:30:00"}}, 13, 5, "173644",
         "Anna Keller    $bPQS"},
        {"a pass at noon itself does not", {{"E173644", "P", "2026-12-13 12:00:00"}}, 13, 5, "173644",
         "Anna Keller    $pPQSW"},
        {"yesterday's pass", {{"E173644", "P", "2026-12-12 23:50:00"}}, 0, 10, "173644", "Anna Keller    $pPQSW"},
        {"the latest pass decides",
         {{"E173644", "P", "2026-12-12 20:00:00"}, {"E173644", "P", "2026-12-13 08:00:00"}}, 9, 0, "173644",
         "Anna Keller    $bPQS"},
        {"a failed test, low", {{"E173644", "L", "2026-12-13 08:10:00"}}, 9, 0, "173644", "Anna Keller    $pPQSW"},
        {"a failed test, high", {{"E173644", "H", "2026-12-13 08:10:00"}}, 9, 0, "173644", "Anna Keller    $pPQSW"},
        {"a feet-only re-test", {{"E173644", "B", "2026-12-13 08:10:00"}}, 9, 0, "173644", "Anna Keller    $pPQSW"},
        {"another employee's pass", {{"E100001", "P", "2026-12-13 08:10:00"}}, 9, 0, "173644",
         "Anna Keller    $pPQSW"},
        {"an unknown card", {{"NotFound", "P", "2026-12-13 08:10:00"}}, 9, 0, "555", "Not IN DATABASE$pPQSW"},
        {"an employee without an id", {{"", "P", "2026-12-13 08:10:00"}}, 9, 0, "700001", "Ida Noid       $pPQSW"},
        {"an id with a quote", {{"O'Neil", "P", "2026-12-13 08:10:00"}}, 9, 0, "700002", "Kate O'Neil    $bPQS"},
        {"a future-dated pass", {{"E173644", "P", "2026-12-13 11:00:00"}}, 9, 0, "173644", "Anna Keller    $pPQSW"},
        {"a future pass hides no earlier one",
         {{"E173644", "P", "2026-12-13 08:00:00"}, {"E173644", "P", "2026-12-13 11:00:00"}}, 9, 0, "173644",
         "Anna Keller    $bPQS"},
        {"a pass this very second", {{"E173644", "P", "2026-12-13 09:00:00"}}, 9, 0, "173644", "Anna Keller    $bPQS"},
        {"a pass with milliseconds", {{"E173644", "P", "2026-12-13 08:10:00.482"}}, 9, 0, "173644",
         "Anna Keller    $bPQS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Evaluate records a row of its own, so without this delete a pass from one case would
        // shorten the test in the next. The clock is set before Evaluate and then stands still,
        // which lets stamp() reproduce the reply's time exactly.
        bench.db.Exec(q("DELETE FROM ESDResult"));
        for (const Row& r : c.rows) bench.Pass(r.empId, r.ws, r.timedate);
        bench.clock.Set(MakeDateTime(2026, 12, 13, c.hour, c.minute, 0));
        TestRecord t = bench.Test(q(c.card));
        const Verdict v = bench.Evaluate(t);
        ASSERT_TRUE(v.reply.has_value()) << qPrintable(v.failure.Text());
        EXPECT_EQ(*v.reply, q(c.reply) + stamp());
    }
    EXPECT_EQ(bench.ErrCode(), QByteArray());
}

// The wrist strap is tested whenever the database cannot say otherwise.
TEST_P(Evaluation8001Test, FailedRetestQueryMeansAFullTest) {
    Bench bench(GetParam());
    bench.clock.Set(MakeDateTime(2026, 12, 13, 9, 0, 0));
    // One missing table breaks two steps, the query for earlier passes and the insert of the new
    // row, and the reply must survive both.
    bench.db.Exec(q("DROP TABLE ESDResult"));
    TestRecord t = bench.Test(q("173644"));
    const Verdict v = bench.Evaluate(t);
    ASSERT_TRUE(v.reply.has_value());
    EXPECT_EQ(*v.reply, q("Anna Keller    $pPQSW") + stamp());
    const QByteArray log = bench.ErrCode();
    // The question, then the row: each quotes the record.
    EXPECT_EQ(log.count(" << Result:173644\r\n5.00 8.00 4.10 ESD01#\r\n"), 2) << log.constData();
    EXPECT_TRUE(log.contains("ESDResult row: ")) << log.constData();
    EXPECT_EQ(bench.messages.size(), 1);
}

// One worker through a day: each test's row is what the next one reads.
TEST_P(Evaluation8001Test, RetestDay) {
    Bench bench(GetParam());
    struct Step { int hour, minute; const char* ws; const char* reply; };
    // At 11:55 the 08:10 pass leaves only the feet to test, and the row gets B. At 12:50 that B is
    // no pass, but the window still starts at midnight and finds 08:10. At 13:05 it starts at noon
    // and holds nothing but the B of 12:50, so a full test is due; 0.1 is too low and stores L.
    // 13:10 is therefore full again, and its P spares the wrist strap at 16:00.
    const Step steps[] = {
        {8, 10, "5.00", "Anna Keller    $pPQSW"},
        {11, 55, "5.00", "Anna Keller    $bPQS"},
        {12, 50, "99", "Anna Keller    $bPQS"},  // the wrist strap is not judged
        {13, 5, "0.1", "Anna Keller    $lPQSW"},
        {13, 10, "5.00", "Anna Keller    $pPQSW"},  // a failed test is no pass
        {16, 0, "5.00", "Anna Keller    $bPQS"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.hour * 100 + s.minute);
        bench.clock.Set(MakeDateTime(2026, 12, 13, s.hour, s.minute, 0));
        TestRecord t = bench.Test(q("173644"), s.ws);
        // Without a test time MariaDB would stamp the row with its own clock, while the next step
        // looks for passes by the bench's clock.
        t.testTime = FormatDateTime(Now(), u"dd-mmm-yyyy HH:MM:SS");  // the row at the station's time
        const Verdict v = bench.Evaluate(t);
        ASSERT_TRUE(v.reply.has_value());
        EXPECT_EQ(*v.reply, q(s.reply) + stamp());
    }
    EXPECT_EQ(bench.Column("WS"), (QStringList{q("P"), q("B"), q("B"), q("L"), q("P"), q("B")}));
    EXPECT_EQ(bench.Column("result"),
              (QStringList{q("Pass"), q("Pass"), q("Pass"), q("Fail"), q("Pass"), q("Pass")}));
}

TEST_P(Evaluation8001Test, Replies) {
    struct Case {
        const char* name;
        QString setup;  // a statement on the demo data, or empty
        const char* card;
        const char* ws;
        const char* lf;
        const char* rf;
        QString reply;  // before the time stamp
    };
    // The right foot's letter is one past the left's for the same outcome: two good readings give
    // P and Q, two untested ones B and C. A letter P sent for the right foot stays P. "EmpID: "
    // and the id replace a name that begins with x, y or a character outside ASCII; w and capital
    // Y are kept. The id is cut to 15 characters, so the twenty letters A to T end at O, and a
    // shorter id is not padded.
    const Case cases[] = {
        {"pass", {}, "173644", "5.00", "8.00", "4.10", q("Anna Keller    $pPQSW")},
        {"fail", {}, "173644", "12.6", "8.00", "0.5", q("Anna Keller    $hPMSW")},
        {"not in the database", {}, "555", "5.00", "8.00", "4.10", q("Not IN DATABASE$pPQSW")},
        {"inactive employees are found", {}, "100006", "5.00", "8.00", "4.10", q("Ivan Petrov    $pPQSW")},
        {"test code W", {}, "100002", "7", "99", "99", q("Li Wei         $pBCW")},
        {"test code S", {}, "100003", "99", "8", "4", q("Bob            $bPQS")},
        {"station letters", {}, "173644", "B", "B", "P", q("Anna Keller    $PBPSW")},
        {"a reading that is no number", {}, "173644", "O.L.", "8", "4", q("Anna Keller    $lPQSW")},
        {"name beginning with y", {}, "100012", "5", "8", "4", q("EmpID: E100012$pPQSW")},
        {"name beginning with Y", u"UPDATE employee SET emp_name = 'Yann Leclerc' WHERE card_no = '100012'"_s,
         "100012", "5", "8", "4", q("Yann Leclerc   $pPQSW")},
        {"name beginning with w", u"UPDATE employee SET emp_name = 'wanda Wu' WHERE card_no = '100012'"_s, "100012",
         "5", "8", "4", q("wanda Wu       $pPQSW")},
        {"name beginning with x", u"UPDATE employee SET emp_name = 'xia Xu' WHERE card_no = '100012'"_s, "100012",
         "5", "8", "4", q("EmpID: E100012$pPQSW")},
        {"non-ASCII name and a long id",
         u"UPDATE employee SET emp_name = 'Élise Dubois', emp_id = 'ABCDEFGHIJKLMNOPQRST' WHERE card_no = '100012'"_s,
         "100012", "5", "8", "4", q("EmpID: ABCDEFGHIJKLMNO$pPQSW")},
        {"name in a non-Latin script", u"UPDATE employee SET emp_name = '王芳' WHERE card_no = '100012'"_s, "100012",
         "5", "8", "4", q("EmpID: E100012$pPQSW")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new database, since setup rewrites the employee that later cases with
        // card 100012 use again.
        Bench bench(GetParam());
        if (!c.setup.isEmpty()) bench.db.Exec(c.setup);
        TestRecord t = bench.Test(q(c.card), c.ws, c.lf, c.rf);
        const Verdict v = bench.Evaluate(t);
        ASSERT_TRUE(v.reply.has_value()) << qPrintable(v.failure.Text());
        EXPECT_EQ(*v.reply, c.reply + stamp());
    }
}

// As sent, as a whole number, padded to eight: the form found is the one
// the row and the panel show.
TEST_P(Evaluation8001Test, CardForms) {
    struct Case { const char* sent; const char* resolved; const char* name; int errors; };
    // 0054321 is found neither as sent nor as 54321, but as 00054321. When no form is found the
    // card stays as sent: 12345 is also tried as 00012345, and then the row and panel show 12345.
    // 12A cannot become a number, which logs one error but does not stop the reply.
    const Case cases[] = {
        {"0012345", "0012345", "Hana Sato", 0},
        {"54321", "00054321", "Rui Costa", 0},
        {"0054321", "00054321", "Rui Costa", 0},
        {" 54321 ", "00054321", "Rui Costa", 0},
        {"12345", "12345", "Not IN DATABASE", 0},  // no seven-digit form is tried
        {"12A", "12A", "Not IN DATABASE", 1},      // no whole number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        Bench bench(GetParam());
        TestRecord t = bench.Test(q(c.sent));
        const Verdict v = bench.Evaluate(t);
        ASSERT_TRUE(v.reply.has_value());
        EXPECT_TRUE(v.reply->startsWith(q(c.name))) << qPrintable(*v.reply);
        EXPECT_EQ(t.card, q(c.resolved));
        EXPECT_EQ(bench.console.panels[2].cardNo, q(c.resolved));
        EXPECT_EQ(bench.Column("cardno"), QStringList{q(c.resolved)});
        EXPECT_EQ(bench.ErrCode().count(" << Result:"), c.errors) << bench.ErrCode().constData();
    }
}

// The row as reports read it back.
TEST_P(Evaluation8001Test, RowColumns) {
    struct Case { double random; qint64 id; };
    // The id is the test time as yymmddhhmmss followed by the random number in thousandths,
    // rounded and at least three digits wide: 0.5 gives 180305140709 and then 500, 0.0 gives 000.
    // 0.9996 rounds to 1000 and makes the id one digit longer instead of carrying into the
    // seconds. Such ids need more than 32 bits, hence qint64.
    const Case cases[] = {{0.5, 180305140709500LL}, {0.0, 180305140709000LL}, {0.9996, 1803051407091000LL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.random);
        Bench bench(GetParam());
        bench.random = c.random;
        TestRecord t = bench.Test(q("100001"), "7", "0.6", "B", " ESD01/1 ");
        t.testTime = q("05-Mar-2018 14:07:09");
        ASSERT_TRUE(bench.Evaluate(t).reply);

        const auto row = ReadRow(bench.db.Connection(), q("ESDResult"), kResultColumns);
        ASSERT_TRUE(row);
        auto text = [&](const char* column) { return row->Text(column); };
        auto number = [&](const char* column) { return row->Number(column); };
        // No fraction after the seconds.
        EXPECT_TRUE(text("timedate") == q("2018-03-05 14:07:09") || text("timedate") == q("2018-03-05 14:07:09.000"))
            << qPrintable(text("timedate"));
        EXPECT_EQ(row->Whole("id"), c.id);
        ExpectDemoTestRow(*row);
        EXPECT_EQ(text("stnNo"), q("ESD01/1"));  // trimmed, the "/" kept
        EXPECT_EQ(number("WSLo"), 0.5);
        EXPECT_EQ(number("WSHi"), 5.0);
        EXPECT_EQ(number("SHLo"), 0.5);
        EXPECT_EQ(number("SHHi"), 20.0);
    }
}

TEST_P(Evaluation8001Test, RowWithoutTestTimeTakesTheServerClock) {
    Bench bench(GetParam());
    TestRecord t = bench.Test(q("173644"));
    ASSERT_TRUE(bench.Evaluate(t).reply);
    DbCursor c;
    // Query returns an error that is false on success, so ASSERT_FALSE means the statement ran.
    ASSERT_FALSE(bench.db.Connection().Query(q("SELECT timedate, test_date FROM ESDResult"), {}, c));
    ASSERT_TRUE(c.Next());
    // The column may arrive as a date or as text, so both are read. Text with a fraction does not
    // fit the pattern and fails the validity check that follows.
    const QVariant td = c.Value(0).value;
    const QDateTime timedate = td.typeId() == QMetaType::QDateTime
                                   ? td.toDateTime()
                                   : QDateTime::fromString(td.toString(), q("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(timedate.isValid()) << qPrintable(td.toString());
    EXPECT_EQ(timedate.time().msec(), 0);
    // An SQLite file's server is the PC.
    const QDateTime server = GetParam() == Backend::Sqlite ? Now() : QDateTime::currentDateTime();
    EXPECT_LE(std::abs(timedate.secsTo(server)), 5);
    // test_date follows the bench's clock on both backends, even where timedate is the server's.
    EXPECT_EQ(c.Value(1).value.toString().left(10), q("2026-12-13"));
}

TEST_P(Evaluation8001Test, Panel) {
    Bench bench(GetParam());
    std::vector<int> changed;
    bench.console.panelChanged = [&](int slot) { changed.push_back(slot); };
    TestRecord t = bench.Test(q("54321"), "0.1", "99", "4.10");
    t.testTime = q("05-Mar-2018 14:07:09");
    ASSERT_TRUE(bench.Evaluate(t).reply);
    const PanelModel& p = bench.console.panels[2];
    EXPECT_EQ(p.cardNo, q("00054321"));  // the form found, not the one sent
    EXPECT_EQ(p.empId, q("E54321"));
    EXPECT_EQ(p.name, q("Rui Costa"));
    EXPECT_EQ(p.date, q("05-Mar-2018"));
    EXPECT_EQ(p.time, q("14:07:09"));
    EXPECT_EQ(p.dpt, q("WH"));
    EXPECT_EQ(p.shift, q("B"));
    EXPECT_EQ(p.station, q("ESD01"));
    EXPECT_EQ(p.results, (std::array<QString, 3>{q("L"), q("H"), q("P")}));
    EXPECT_EQ(p.resultColours[0], (Rgb{255, 180, 80}));
    EXPECT_EQ(p.resultColours[1], (Rgb{255, 0, 0}));
    EXPECT_EQ(p.resultColours[2], (Rgb{0, 255, 0}));
    EXPECT_EQ(changed, std::vector<int>{2});
    EXPECT_EQ(bench.lookup->Record(2).emp_name, q("Rui Costa       "));  // padded for the reply
}

// Failures are logged as the ErrCode line "stamp:number: description <<
// record" and shown in the error box; the test goes on where it can.
TEST_P(Evaluation8001Test, Failures) {
    Bench bench(GetParam());
    TestRecord t = bench.Test(q("173644"), "O.L.");
    ASSERT_TRUE(bench.Evaluate(t).reply);
    // The box shows the latest failure without its time, and the log line is the same text behind
    // the stamp. That is why the expected log can be built from errorText, and why one line
    // repeated covers both failures.
    const QString quoted = q(" << Result:173644\r\nO.L. 8.00 4.10 ESD01#");
    EXPECT_TRUE(bench.console.errorText.endsWith(quoted)) << qPrintable(bench.console.errorText);
    // Converting it, then comparing it: two lines, nothing after them.
    EXPECT_EQ(bench.ErrCode(), QString(q("13-Dec-2026 07:30:00:") + bench.console.errorText + q("\r\n")).repeated(2).toLatin1());

    // A wrist strap not asked for: only the conversion fails.
    const QByteArray before = bench.ErrCode();
    t = bench.Test(q("100003"), "O.L.");
    EXPECT_EQ(*bench.Evaluate(t).reply, q("Bob            $bPQS") + stamp());
    // The log keeps growing, so the earlier entries are subtracted to leave those of the second
    // test.
    EXPECT_EQ(bench.ErrCode().count(" << ") - before.count(" << "), 1);
}

// A failed employee query leaves the slot not found, never with the last
// worker found on it; the test is still recorded and answered.
TEST_P(Evaluation8001Test, UnreadableEmployeeTable) {
    Bench bench(GetParam());
    // Puts a known worker on slot 2 first; otherwise the checks for a leftover worker could not
    // fail.
    TestRecord t = bench.Test(q("173644"));
    t.testTime = q("13-Dec-2026 07:29:00");
    ASSERT_TRUE(bench.Evaluate(t).reply);
    bench.db.Exec(q("DROP TABLE IF EXISTS employee_away"));
    bench.db.Exec(q("ALTER TABLE employee RENAME TO employee_away"));
    t = bench.Test(q("100002"));
    t.testTime = q("13-Dec-2026 07:30:00");
    const Verdict v = bench.Evaluate(t);
    // The table is put back before the next assertion that can leave the test, so a failure does
    // not leave the database without its employees.
    bench.db.Exec(q("ALTER TABLE employee_away RENAME TO employee"));
    ASSERT_TRUE(v.reply.has_value());
    // Card 100002 is answered with pBCW when its employee is found, so pPQSW shows that the
    // default test was used and not that worker's own.
    EXPECT_EQ(*v.reply, q("Not IN DATABASE$pPQSW") + stamp());
    EXPECT_EQ(bench.lookup->Record(2).emp_id, kNotFoundId);
    EXPECT_EQ(bench.console.panels[2].name, kNotInDatabase);
    // Each of the three card forms; the DEFAULT row is still the one the
    // test before read.
    EXPECT_EQ(bench.ErrCode().count(" << Result:100002\r\n"), 3) << bench.ErrCode().constData();
    EXPECT_EQ(bench.Column("emp_id"), (QStringList{q("E173644"), q("NotFound")}));
}

TEST_P(Evaluation8001Test, UnreachableDatabaseGivesNoReply) {
    Bench bench(GetParam());
    // The shared database alone is swapped for one that cannot be reached; the logs remain the
    // bench's, so the failure can be read through ErrCode. down is declared before evaluation and
    // therefore outlives it.
    SharedDatabase down(q("dsn=nosuchsource;"), {}, {});
    const std::unique_ptr<Evaluation> evaluation = bench.profile.makeEvaluation(
        EvaluationParts{down, *bench.lookup, *bench.recorder, bench.admin, bench.attendance, nullptr, bench.console,
                        bench.logs, {}},
        Settings{});
    TestRecord t = bench.Test(q("173644"));
    const Verdict v = evaluation->EvaluateTest(t);
    // Unlike a failed query, an unreachable database yields no reply at all; the reason is handed
    // back in v.failure as well as logged.
    EXPECT_FALSE(v.reply.has_value());
    EXPECT_TRUE(v.failure);
    EXPECT_TRUE(bench.ErrCode().contains(" << Result:173644\r\n5.00 8.00 4.10 ESD01#\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Backends, Evaluation8001Test, ::testing::Values(Backend::Sqlite, Backend::MariaDb),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
