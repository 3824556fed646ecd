/*
 * Checks how attendance rows are posted to an admin database and how a training row becomes a
 * status text. The stamp counter and the insert statement are tested on their own first; the
 * posting tests then write to fresh databases and read the table back. Failures take two ways: a
 * statement that fails twice is returned to the caller, while an unreachable source is reported
 * through the callback and returns no error. The training answers come from a fake source that is
 * handed to GetTrainingStatus.
 */
#include "reader/evaluation/attendance.h"
#include "reader/evaluation/training.h"
#include "support/qtprint.h"

#include "support/fixedclock.h"
#include "support/testdb.h"

#include <gtest/gtest.h>

using namespace kelvane;

namespace {


// The counter supplies the milliseconds of a stamp. Its values end in 0, 3 or 7, the steps that
// SQL Server's datetime type can hold. After 997 it returns to 0, so it stays within three digits.
TEST(AttendanceCounter, RunsThroughZeroThreeSeven) {
    int c = 0;
    QStringList seen;
    for (int i = 0; i < 6; ++i) seen << QString::number(c = AttendancePoster::NextCounter(c));
    EXPECT_EQ(seen.join(QLatin1Char(' ')), q("3 7 10 13 17 20"));
    EXPECT_EQ(AttendancePoster::NextCounter(993), 997);
    EXPECT_EQ(AttendancePoster::NextCounter(997), 0);
}

TEST(AttendanceStatement, ColumnsInOrder) {
    // The clock expression is put into the text at three places, AttendanceDate, lastmodify and
    // _updateon, and is not bound. The five question marks are employee, type, reader, location
    // and card, in that order.
    EXPECT_EQ(AttendancePoster::Statement(q("getdate()")),
              q("insert into attendancedetail (aspsubscriberid, employeeid, AttendanceDate, AttendanceType, "
                "AttendanceReader, AttendanceReason, AttendanceLocation, cardnumber, updateby, lastmodify, changed, "
                "_updateby, _updateon) values (0, ?, getdate(), ?, ?, '-', ?, ?, 'TTE', getdate(), 'No', 'zVo', "
                "getdate())"));
}

class AttendanceTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        admin = std::make_unique<FreshDatabase>(GetParam(), SchemaSet::Admin);
        ASSERT_TRUE(admin->Error().isEmpty()) << qPrintable(admin->Error());
        // Rows() reads the whole table, so rows already in it would break the comparisons.
        admin->Exec(q("DELETE FROM attendancedetail"));
        poster = std::make_unique<AttendancePoster>(
            AdminSource{admin->Info().connectionString, admin->Info().user, admin->Info().password, {}},
            [this](const QString& t) { errorBox << t; });
    }
    // Rows as "employeeid|stamp|type|reader|location|card|lastmodify=_updateon".
    QStringList Rows() {
        DbCursor c;
        EXPECT_FALSE(admin->Connection().Query(
            q("SELECT employeeid, AttendanceDate, AttendanceType, AttendanceReader, AttendanceLocation, cardnumber, "
              "lastmodify, _updateon, AttendanceReason, updateby, changed, _updateby, aspsubscriberid "
              "FROM attendancedetail ORDER BY attendanceid"),
            {}, c));
        QStringList rows;
        auto stamp = [&](int i) {
            const QVariant v = c.Value(i).value;
            return v.typeId() == QMetaType::QDateTime ? v.toDateTime().toString(q("yyyy-MM-dd HH:mm:ss.zzz"))
                                                      : v.toString();
        };
        while (c.Next()) {
            // One stamp serves three columns, so they must agree in each row. The fixed columns
            // are then joined and compared as one string: "-", "TTE", "No", "zVo" and 0. These are
            // EXPECT checks because gtest's ASSERT macros need a function that returns void.
            EXPECT_EQ(stamp(1), stamp(6));
            EXPECT_EQ(stamp(1), stamp(7));
            EXPECT_EQ(c.Value(8).value.toString() + c.Value(9).value.toString() + c.Value(10).value.toString() +
                          c.Value(11).value.toString() + c.Value(12).value.toString(),
                      q("-TTENozVo0"));
            rows << QStringList{c.Value(0).value.toString(), stamp(1), c.Value(2).value.toString(),
                                c.Value(3).value.toString(), c.Value(4).value.toString(), c.Value(5).value.toString()}
                        .join(QLatin1Char('|'));
        }
        return rows;
    }
    std::unique_ptr<FreshDatabase> admin;
    std::unique_ptr<AttendancePoster> poster;
    QStringList errorBox;
};

TEST_P(AttendanceTest, RowsWithStampsFromTheTestTime) {
    // The counter runs on across employees and test times, so the three posts get .003, .007 and
    // .010. The test time is read in both formats, and the reader column holds ESD for ESD01 but
    // the whole of the shorter E1.
    ASSERT_FALSE(poster->PostAttendance(q("E100002"), q("IN"), q("ESD01"), q("100002"), q("13-Dec-2026 07:30:00")));
    ASSERT_FALSE(poster->PostAttendance(q("E100002"), q("OUT"), q("ESD01"), q("100002"), q("13-Dec-2026 07:30:00")));
    ASSERT_FALSE(poster->PostAttendance(q("NotFound"), q("IN"), q("E1"), q("555"), q("2026-12-13 07:31:00")));
    EXPECT_EQ(Rows(), (QStringList{q("E100002|2026-12-13 07:30:00.003|IN|ESD|ESD01|100002"),
                                   q("E100002|2026-12-13 07:30:00.007|OUT|ESD|ESD01|100002"),
                                   q("NotFound|2026-12-13 07:31:00.010|IN|E1|E1|555")}));
    EXPECT_TRUE(errorBox.isEmpty());
}

TEST_P(AttendanceTest, ServerClockWithoutTestTime) {
    ASSERT_FALSE(poster->PostAttendance(q("E173644"), q("IN"), q("ESD01"), q("173644"), {}));
    const QStringList rows = Rows();
    ASSERT_EQ(rows.size(), 1);
    const QDateTime stamp = QDateTime::fromString(rows[0].section(QLatin1Char('|'), 1, 1), q("yyyy-MM-dd HH:mm:ss.zzz"));
    EXPECT_LE(std::abs(stamp.secsTo(QDateTime::currentDateTime())), 5) << qPrintable(rows[0]);
    EXPECT_EQ(poster->Counter(), 0);  // only stamps made from a test time use the counter
}

TEST_P(AttendanceTest, FailedStatementIsRetriedOnceThenHandedBack) {
    admin->Exec(q("DROP TABLE attendancedetail"));
    // The error comes back after the second try. The counter goes from 0 to 3 and then to 7, so
    // the retry does not reuse the first stamp.
    EXPECT_TRUE(poster->PostAttendance(q("E1"), q("IN"), q("ESD01"), q("1"), q("13-Dec-2026 07:30:00")));
    EXPECT_EQ(poster->Counter(), 7);  // both attempts took a stamp
}

TEST_P(AttendanceTest, UnreachableSourceGoesToTheErrorBox) {
    AttendancePoster broken({q("dsn=nosuchadmin;"), q("sa"), q("vadurez"), {}}, [this](const QString& t) { errorBox << t; });
    // False means that no error is returned although no row was written; the caller learns of it
    // through the callback.
    EXPECT_FALSE(broken.PostAttendance(q("E1"), q("IN"), q("ESD01"), q("1"), {}));
    ASSERT_EQ(errorBox.size(), 1);
    EXPECT_TRUE(errorBox[0].startsWith(q("MSSQLEMP Talvenore ERR")));
    EXPECT_TRUE(Rows().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Backends, AttendanceTest, ::testing::Values(Backend::Sqlite, Backend::MariaDb),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

TEST(AttendanceOnMariaDb, RetryWithoutTestTimeUsesThePcClock) {
    // A source whose name does not tell its dialect gets the SQL Server clock
    // function; MariaDB rejects it and the retry posts the row all the same.
    FreshDatabase admin(Backend::MariaDb, SchemaSet::Admin);
    ASSERT_TRUE(admin.Error().isEmpty()) << qPrintable(admin.Error());
    admin.Exec(q("DELETE FROM attendancedetail"));
    // This source has to reach the database that admin prepared, since the row is counted through
    // admin's connection. The first try takes no counter value; the retry makes a stamp from the
    // PC's clock, which moves the counter from 0 to 3.
    AttendancePoster poster({q("esdadmin"), q("kelvane"), q("kelvane"), {}}, {});
    ASSERT_FALSE(poster.PostAttendance(q("E173644"), q("IN"), q("ESD01"), q("173644"), {}));
    EXPECT_EQ(poster.Counter(), 3);
    DbCursor c;
    ASSERT_FALSE(admin.Connection().Query(q("SELECT COUNT(*) FROM attendancedetail"), {}, c));
    ASSERT_TRUE(c.Next());
    EXPECT_EQ(c.Value(0).value.toInt(), 1);
}

// The procedure runs only on the site's SQL Server: a stand-in answers here.
class FakeTraining : public TrainingSource {
public:
    DbOutcome<std::optional<TrainingRow>> FirstRow(const QString& empId) override {
        asked << empId;
        return answer;
    }
    DbOutcome<std::optional<TrainingRow>> answer;
    QStringList asked;
};

TEST(Training, Answers) {
    FixedClock clock(MakeDateTime(2018, 3, 5, 14, 7, 9));
    const QDateTime now = MakeDateTime(2018, 3, 5, 14, 7, 9);
    struct Case { const char* name; DbOutcome<std::optional<TrainingRow>> answer; const char* text; bool ok; };
    // The fixed clock equals now, so the edge is exact: an expiry at this very second is still
    // valid. An expired row answers with its remark and expiry date, so now minus one day gives
    // (2018-Mar-04). With a null remark an expired row has no text to show and counts as a
    // failure, as does an error from the source.
    const Case cases[] = {
        {"no row", {std::nullopt, {}}, "Training: NOT REQUIRED", true},
        {"expires later", {TrainingRow{now.addDays(30), q("ok")}, {}}, "#OK#", true},
        {"expires this very second", {TrainingRow{now, q("ok")}, {}}, "#OK#", true},
        {"expired yesterday", {TrainingRow{now.addDays(-1), q("ESD course overdue")}, {}},
         "ESD course overdue (2018-Mar-04)", true},
        {"expiry as text", {TrainingRow{q("2018-03-04 10:00:00.000"), q("Overdue")}, {}}, "Overdue (2018-Mar-04)", true},
        {"null remark", {TrainingRow{now.addSecs(-1), QVariant()}, {}}, "", false},
        {"procedure fails", {std::nullopt, DbError{2812, q("Could not find stored procedure")}}, "", false},
    };
    for (const Case& c : cases) {
        FakeTraining fake;
        fake.answer = c.answer;
        const auto r = GetTrainingStatus(fake, q("NotFound"));
        EXPECT_EQ(r.Ok(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(r.value, q(c.text)) << c.name;
        }
        EXPECT_EQ(fake.asked, QStringList{q("NotFound")});  // sent like any other id
    }
    EXPECT_EQ(OdbcTrainingSource::Statement(), q("exec wsp_GetEmpTraningInfo @EmpID = ? "));
}

TEST(Training, UnreachableDatabaseFails) {
    // An unreachable source gives a failed outcome, which must not be mistaken for the answer
    // "Training: NOT REQUIRED" that a missing row gives.
    OdbcTrainingSource source(q("dsn=nosuchtraining;"), q("trainer"), q("pw"));
    EXPECT_FALSE(GetTrainingStatus(source, q("E1")).Ok());
}

}  // namespace
