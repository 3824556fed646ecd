// The reader builds other than the reference, as whole programs on the test
// MariaDB server through its ODBC data sources.
#include "readerprocess.h"

#include "support/testdb.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QString q(const char* text) { return QString::fromLatin1(text); }

// "!" then the verdict and CR CR, the time stamp being the reader's clock.
void ExpectVerdict(const QByteArray& got, const char* lead) {
    const QRegularExpression shape(QRegularExpression::escape(q(lead)) +
                                   q(R"(@\d\d/\d\d/\d\d \d\d:\d\d:\d\d\r\r$)"));
    EXPECT_TRUE(got.startsWith('!')) << got.constData();
    EXPECT_TRUE(shape.match(QString::fromLatin1(got.mid(1))).hasMatch()) << got.constData();
}

TEST(Reader800d, LogsLookupFailuresAndRefusals) {
    FreshDatabase db(Backend::MariaDb);
    ASSERT_TRUE(db.Error().isEmpty()) << qPrintable(db.Error());
    ReaderProcess reader(q(KELVANE_800D));
    reader.UseTestMariaDb();
    reader.WriteSettings(q("dsn=esdmysql;"));
    ASSERT_TRUE(reader.Start()) << reader.Stderr().constData();
    TcpStation station(reader.Port());

    // A card that is found leaves no ScanCard and no saveErrFindEmp file.
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    ExpectVerdict(station.Verdict(), "Anna Keller    $pPQSW");
    EXPECT_TRUE(QDir(reader.Dir()).entryList({q("ScanCard*"), q("saveErrFindEmp*")}).isEmpty());

    // The employee table unreadable: logged, answered as not found, never
    // with the last worker's name.
    db.Exec(q("DROP TABLE IF EXISTS employee_away"));
    db.Exec(q("RENAME TABLE employee TO employee_away"));
    station.Send("Result:100002\r\n5.00 8.00 4.10 ESD01 #");
    const QByteArray verdict = station.Verdict();
    db.Exec(q("RENAME TABLE employee_away TO employee"));
    ExpectVerdict(verdict, "Not IN DATABASE$pPQSW");
    const QByteArray errors = reader.Log(q("ErrCode"));
    EXPECT_GE(errors.count(" << Result:100002"), 2) << errors.constData();
    EXPECT_FALSE(errors.contains("ERROR SCAN CARD"));
    EXPECT_TRUE(QDir(reader.Dir()).entryList({q("ScanCard*"), q("saveErrFindEmp*")}).isEmpty());
    reader.Stop();

    // Entry for authorised employees only: an unknown card is refused.
    ReaderProcess strict(q(KELVANE_800D));
    strict.UseTestMariaDb();
    strict.WriteSettings(q("dsn=esdmysql;"), {q("-access TRUE")});
    ASSERT_TRUE(strict.Start()) << strict.Stderr().constData();
    TcpStation gate(strict.Port());
    gate.Send("Result:555\r\n5.00 8.00 4.10 ESD01 #");
    ExpectVerdict(gate.Verdict(), "Access Denied-Not IN DATABASE$xxxSW");
}

}  // namespace
