// EvaluateClassicTest on real databases: the lookup, the row read back,
// the panel and the reply.
#include "classic/evaluation.h"
#include "support/qtprint.h"

#include "support/fixedclock.h"
#include "support/testdb.h"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::classic;

namespace {


// Runs each test once per backend on a database of its own, with the time held still. A test adds
// its people through db, passes one record to EvaluateClassicTest, then compares the reply with
// the row read back over db's own connection, so what is checked is what reached the table and not
// what the evaluation remembers.
class ClassicEvaluationTest : public ::testing::TestWithParam<Backend> {
protected:
    // OpenConnections gives back an error, so false means it worked. An ASSERT here keeps the test
    // body from running on a database that did not come up.
    void SetUp() override {
        ASSERT_TRUE(db.Error().isEmpty()) << qPrintable(db.Error());
        ASSERT_FALSE(evaluation.OpenConnections());
    }
    DataSource Source() const { return {db.Info().connectionString, db.Info().user, db.Info().password, {}}; }
    // A count that cannot be read gives -1, which no real table can have.
    int Rows() {
        DbCursor c;
        EXPECT_FALSE(db.Connection().Query(q("SELECT COUNT(*) FROM ESDResult"), {}, c));
        return c.Next() ? c.Value(0).value.toInt() : -1;
    }
    // The row of a card as reports read it: the eleven columns the reader writes.
    QStringList Row(const QString& card) {
        DbCursor c;
        EXPECT_FALSE(db.Connection().Query(q("SELECT timedate, cardno, emp_id, emp_name, dept_id, sup_id, sup_name, "
                                             "WS, LF, RF, stnNo FROM ESDResult WHERE cardno = ?"),
                                           {card}, c));
        QStringList row;
        // No row gives an empty list, which can't equal the eleven expected values. Only the first
        // match is read, so each case needs a card of its own.
        if (!c.Next()) return row;
        for (int i = 0; i < 11; ++i) {
            const QVariant v = c.Value(i).value;
            // The time may come back as a date-time or as text, depending on the backend. Both end
            // up as 19 characters, such as "2026-12-13 07:30:00"; text is cut there to drop a
            // fraction of a second. For the other columns left(-1) keeps the whole string.
            row << (v.typeId() == QMetaType::QDateTime ? v.toDateTime().toString(q("yyyy-MM-dd HH:mm:ss"))
                                                       : v.toString().left(i == 0 ? 19 : -1));
        }
        return row;
    }

    FixedClock clock{MakeDateTime(2026, 12, 13, 7, 30, 0)};
    FreshDatabase db{GetParam()};
    // Must stay below db: members are built in the order declared, and Source() reads db.Info().
    // Going down in reverse order, the evaluation also ends before its database does.
    ClassicEvaluation evaluation{Source()};
};

TEST_P(ClassicEvaluationTest, RowsAndReplies) {
    // The doubled quotes are SQL escapes: the card stored is 12'34 and the name Dan O'Neil.
    db.Exec(q("INSERT INTO employee (card_no, emp_id, emp_name, department, esdtesting, status) "
              "VALUES ('12''34', 'EQ1', 'Dan O''Neil', 'QA', NULL, 'ACTIVE')"));
    db.Exec(q("INSERT INTO department (dept_id, ESDTesting, dept_sup, sup_name) VALUES ('LOW', 'sw', 'SUP40', 'Ida Lund')"));
    db.Exec(q("INSERT INTO employee (card_no, emp_id, emp_name, department, esdtesting, status) "
              "VALUES ('200001', 'E200001', 'Eva Berg', 'LOW', NULL, 'ACTIVE')"));
    // Own code "w" against the department's "sw": the expected "$W" shows that the employee's code
    // goes first and is put in upper case.
    db.Exec(q("INSERT INTO employee (card_no, emp_id, emp_name, department, esdtesting, status) "
              "VALUES ('200002', 'E200002', NULL, 'LOW', 'w', 'ACTIVE')"));
    struct Case {
        const char* name;
        const char* card;
        const char* reply;
        // emp_id, emp_name, dept_id, sup_id, sup_name as written
        QStringList columns;
    };
    // In every reply "$" is the 17th character: the name is cut or filled to 15, then one space.
    // "Maximilian Oberhofer" becomes "Maximilian Ober $SW", and "Bob" is followed by 13 spaces. A
    // card that is not found gets 16 spaces and a bare "$".
    const Case cases[] = {
        {"the department's code", "173644", "Anna Keller     $SW",
         {q("E173644"), q("Anna Keller"), q("WH"), q("SUP30"), q("Lena Ortiz")}},
        {"own code; supervisor columns are the department's", "100001", "Maximilian Ober $SW",
         {q("E100001"), q("Maximilian Oberhofer"), q("PROD"), q("SUP10"), q("Paula Grant")}},
        {"code W from the department", "100002", "Li Wei          $W",
         {q("E100002"), q("Li Wei"), q("PROD"), q("SUP10"), q("Paula Grant")}},
        {"three-letter name", "100003", "Bob             $S", {q("E100003"), q("Bob"), q("QA"), q("SUP20"), q("Omar Haddad")}},
        {"lower-case department code", "200001", "Eva Berg        $SW",
         {q("E200001"), q("Eva Berg"), q("LOW"), q("SUP40"), q("Ida Lund")}},
        {"null name: one space, a blank name field", "200002", "                $W",
         {q("E200002"), q(" "), q("LOW"), q("SUP40"), q("Ida Lund")}},
        {"null department: not found", "100004", "                $", {q(""), q(""), q(""), q(""), q("")}},
        {"department with no row: not found", "100005", "                $", {q(""), q(""), q(""), q(""), q("")}},
        {"unknown card", "999999", "                $", {q(""), q(""), q(""), q(""), q("")}},
        {"leading zeros are part of the card", "12345", "                $", {q(""), q(""), q(""), q(""), q("")}},
        {"a quote in the card is a character", "12'34", "Dan O'Neil      $S",
         {q("EQ1"), q("Dan O'Neil"), q("QA"), q("SUP20"), q("Omar Haddad")}},
        {"SQL in the card finds nobody", "x' OR '1'='1", "                $", {q(""), q(""), q(""), q(""), q("")}},
    };
    int port = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts from 1 to kPorts and then starts at 1 again, so the cases go through the ports in
        // turn.
        port = port % kPorts + 1;
        const int before = Rows();
        const auto reply = evaluation.EvaluateClassicTest(q(c.card), q("P"), q("FL"), q("FH"), q("001"), qint16(port));
        ASSERT_TRUE(reply.Ok()) << qPrintable(reply.error.Text());
        EXPECT_EQ(reply.value, q(c.reply));
        // A card that is not found is recorded too, with its five looked-up columns empty.
        EXPECT_EQ(Rows(), before + 1);
        const QStringList expected = QStringList{q("2026-12-13 07:30:00"), q(c.card)} + c.columns +
                                     QStringList{q("P"), q("FL"), q("FH"), q("001")};
        EXPECT_EQ(Row(q(c.card)), expected);
    }
}

// The sample record on port 5: its panel, and no other.
TEST_P(ClassicEvaluationTest, PanelShowsTheTestAsReceived) {
    db.Exec(q("INSERT INTO employee (card_no, emp_id, emp_name, department, status) "
              "VALUES ('12345', 'E12345X', 'Hana Sato', 'PROD', 'ACTIVE')"));
    // Collects each call, so a second notice for port 5 or one for another port would fail the
    // comparison.
    QList<int> changed;
    evaluation.panelChanged = [&](int port) { changed << port; };
    const auto reply = evaluation.EvaluateClassicTest(q("12345"), q("P"), q("FL"), q("FH"), q("001"), 5);
    ASSERT_TRUE(reply.Ok());
    EXPECT_EQ(reply.value, q("Hana Sato       $W"));
    EXPECT_EQ(changed, QList<int>{5});
    const ClassicPanel& p = evaluation.Panel(5);
    const QStringList shown{p.cardNo, p.empId, p.name, p.date, p.time, p.dpt, p.spv, p.station, p.wrist, p.left, p.right};
    EXPECT_EQ(shown, (QStringList{q("12345"), q("E12345X"), q("Hana Sato"), q("13-Dec-2026"), q("07:30:00"), q("PROD"),
                                  q("SUP10"), q("001"), q("P"), q("FL"), q("FH")}));
    EXPECT_TRUE(evaluation.Panel(4).cardNo.isEmpty());
}

// A failed test is not answered, and the port's next test finds the
// table again.
TEST_P(ClassicEvaluationTest, DatabaseFailureGivesNoReplyThenServesAgain) {
    // Only the result table goes; the employee and department tables stay, so the lookup still has
    // its data and the write cannot succeed.
    db.Exec(q("ALTER TABLE ESDResult RENAME TO esdresult_away"));
    auto reply = evaluation.EvaluateClassicTest(q("173644"), q("P"), q("P"), q("P"), q("001"), 2);
    EXPECT_FALSE(reply.Ok());
    EXPECT_TRUE(reply.error);
    db.Exec(q("ALTER TABLE esdresult_away RENAME TO ESDResult"));
    // Port 2 again on purpose: the port that failed is the one that has to recover.
    reply = evaluation.EvaluateClassicTest(q("173644"), q("P"), q("P"), q("P"), q("001"), 2);
    ASSERT_TRUE(reply.Ok()) << qPrintable(reply.error.Text());
    EXPECT_EQ(reply.value, q("Anna Keller     $SW"));
    // One row for two tests: the failed one is not stored later.
    EXPECT_EQ(Rows(), 1);
}

// The backend's name becomes the end of the test's name, so a failure tells which database it came
// from.
INSTANTIATE_TEST_SUITE_P(Backends, ClassicEvaluationTest, ::testing::Values(Backend::Sqlite, Backend::MariaDb),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

// The server drops the port's connection (a restart, an idle timeout): that
// test goes unanswered, and the next one is served on a new connection.
TEST(ClassicEvaluationMariaDb, DroppedConnectionIsOpenedAnew) {
    FreshDatabase db(Backend::MariaDb);
    ASSERT_TRUE(db.Error().isEmpty()) << qPrintable(db.Error());
    ClassicEvaluation evaluation({db.Info().connectionString, db.Info().user, db.Info().password, {}});
    ASSERT_FALSE(evaluation.OpenConnections());

    DbCursor c;
    // Leaves out the connection that asks, since the KILLs need it, and those to other databases
    // on the server.
    ASSERT_FALSE(db.Connection().Query(
        q("SELECT id FROM information_schema.processlist WHERE id <> CONNECTION_ID() AND db = DATABASE()"), {}, c));
    QStringList ids;
    while (c.Next()) ids << c.Value(0).value.toString();
    // The ids are all read and the cursor closed before db is used for the KILLs.
    c.Close();
    // At least one connection per port must be there to kill, or the test would prove nothing.
    EXPECT_GE(ids.size(), kPorts);
    for (const QString& id : ids) db.Exec(q("KILL ") + id);

    const auto first = evaluation.EvaluateClassicTest(q("173644"), q("P"), q("P"), q("P"), q("001"), 3);
    EXPECT_FALSE(first.Ok());
    // The same port as before: the failed call has to leave port 3 able to connect again, with no
    // second OpenConnections.
    const auto second = evaluation.EvaluateClassicTest(q("173644"), q("P"), q("P"), q("P"), q("001"), 3);
    ASSERT_TRUE(second.Ok()) << qPrintable(second.error.Text());
    EXPECT_EQ(second.value, q("Anna Keller     $SW"));
}

}  // namespace
