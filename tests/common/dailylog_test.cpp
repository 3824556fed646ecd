/*
 * Writes through DailyLogs into a temporary directory under a fixed clock and compares file names
 * and contents byte for byte. The clock is not handed to the logs, yet names and time stamps are
 * expected to follow it, so moving it is how a test reaches another day. The last test uses a
 * directory that does not exist and counts the messages on standard error.
 */
#include "common/dailylog.h"

#include "support/fixedclock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {

// The marker text keeps a file that was never created apart from an empty one in a failed
// comparison.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class DailyLogTest : public ::testing::Test {
protected:
    // Must stay above logs: members are built in order of declaration, and logs takes its path
    // from dir. Destruction runs the other way, so the directory goes after the logs.
    QTemporaryDir dir;
    // Single-digit fields show that names and stamps are padded with zeros: 180105 and 09:08:07.
    FixedClock clock{MakeDateTime(2018, 1, 5, 9, 8, 7)};
    DailyLogs logs{dir.path()};
    QString file(const char* name) { return dir.filePath(QString::fromLatin1(name)); }
};

TEST_F(DailyLogTest, SharedLogsNamesAndLines) {
    struct Case { LogName log; const char* file; };
    const Case cases[] = {{LogName::ErrCode, "ErrCode180105.txt"},
                          {LogName::ScanCard, "ScanCard180105.txt"},
                          {LogName::SaveErrFindEmp, "saveErrFindEmp180105.txt"}};
    for (const Case& c : cases) {
        EXPECT_EQ(logs.PathFor(c.log), file(c.file));
        ASSERT_TRUE(logs.Append(c.log, QStringLiteral("173644")));
        ASSERT_TRUE(logs.Append(c.log, QStringLiteral("second in the same second")));
        // Both lines must be there, so the second append adds to the file instead of replacing it.
        EXPECT_EQ(readFile(file(c.file)), QByteArray("05-Jan-2018 09:08:07: 173644\r\n"
                                                     "05-Jan-2018 09:08:07: second in the same second\r\n"));
    }
}

// A text with line breaks is one entry: it gets one stamp at its start and its inner breaks are
// kept. \xFC must reach the file as a single byte.
TEST_F(DailyLogTest, MultiLineTextAndLatin1) {
    logs.Append(LogName::ErrCode, QStringLiteral("-2147217900: bad << rec\r\n\t\tResult:1\r\nx #"));
    logs.Append(LogName::ErrCode, QString::fromLatin1("M\xFCller"));
    EXPECT_EQ(readFile(file("ErrCode180105.txt")),
              QByteArray("05-Jan-2018 09:08:07: -2147217900: bad << rec\r\n\t\tResult:1\r\nx #\r\n"
                         "05-Jan-2018 09:08:07: M\xFCller\r\n"));
}

// The raw log has a four-digit year in its name and a different stamp. A record is followed by one
// blank line; the intercepted notice has no stamp and is followed by two.
TEST_F(DailyLogTest, RawRecordLog) {
    ASSERT_TRUE(logs.AppendRawRecord(QStringLiteral("Result:173644\r\n5.00 8.00 4.10 ESD01/1 #")));
    ASSERT_TRUE(logs.AppendRawIntercepted());
    EXPECT_EQ(readFile(file("20180105.txt")),
              QByteArray("2018-01-05 09:08:07: Result:173644\r\n5.00 8.00 4.10 ESD01/1 #\r\n\r\n"
                         "Error Intercepted *************\r\n\r\n\r\n"));
}

TEST_F(DailyLogTest, NewFileAfterMidnight) {
    clock.Set(MakeDateTime(2018, 12, 31, 23, 59, 59));
    logs.Append(LogName::ScanCard, QStringLiteral("before"));
    logs.AppendRawRecord(QStringLiteral("r1"));
    // One second takes the clock into the next year, so the same logs object must work out the
    // file name again at the append.
    clock.Advance(1);
    logs.Append(LogName::ScanCard, QStringLiteral("after"));
    logs.AppendRawRecord(QStringLiteral("r2"));
    EXPECT_EQ(readFile(file("ScanCard181231.txt")), QByteArray("31-Dec-2018 23:59:59: before\r\n"));
    EXPECT_EQ(readFile(file("ScanCard190101.txt")), QByteArray("01-Jan-2019 00:00:00: after\r\n"));
    EXPECT_EQ(readFile(file("20181231.txt")), QByteArray("2018-12-31 23:59:59: r1\r\n\r\n"));
    EXPECT_EQ(readFile(file("20190101.txt")), QByteArray("2019-01-01 00:00:00: r2\r\n\r\n"));
}

TEST_F(DailyLogTest, UnwritableDirectoryFailsQuietlyAndReportsOncePerFile) {
    DailyLogs broken(dir.filePath(QStringLiteral("no/such/dir")));
    // Capturing has to start before the first append, as the report for a file comes with its
    // first failure.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(broken.Append(LogName::ErrCode, QStringLiteral("x")));
    EXPECT_FALSE(broken.Append(LogName::ScanCard, QStringLiteral("x")));
    clock.Advance(86400);  // a new day is a new file
    EXPECT_FALSE(broken.Append(LogName::ErrCode, QStringLiteral("x")));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ErrCode180105.txt"), std::string::npos) << err;
    EXPECT_NE(err.find("ScanCard180105.txt"), std::string::npos) << err;
    EXPECT_NE(err.find("ErrCode180106.txt"), std::string::npos) << err;
    // 52 appends fail but only three files are involved: ErrCode for two days and ScanCard for
    // one. Each report must be a single line for this count to hold.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

}  // namespace
