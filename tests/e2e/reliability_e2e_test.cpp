// The reader under faults: a database that stops, hangs or comes back,
// stations that come and go, garbage on the line.
#include "readerprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {

QString q(const char* text) { return QString::fromLatin1(text); }

const QRegularExpression kVerdictEnd(q(R"(@\d\d/\d\d/\d\d \d\d:\d\d:\d\d\r\r$)"));

bool IsVerdict(const QByteArray& got, const char* lead) {
    return got.startsWith('!') && got.mid(1).startsWith(lead) && kVerdictEnd.match(QString::fromLatin1(got)).hasMatch();
}

int Rows(DbConnection& db, const QString& sql) {
    DbCursor c;
    if (db.Query(sql, {}, c) || !c.Next()) return -1;
    return c.Value(0).value.toInt();
}

// Sends the record until a verdict comes instead of "Test Again"; how long that took.
qint64 UntilRecorded(TcpStation& station, const QByteArray& record, QByteArray* verdict, int limitMs = 15000) {
    QElapsedTimer clock;
    clock.start();
    do {
        station.Send(record);
        *verdict = station.Verdict();
        if (*verdict != "!Test Again\r") break;
        QThread::msleep(200);
    } while (clock.elapsed() < limitMs);
    return clock.elapsed();
}

// The database stops in mid-run: "Test Again"; tests are recorded again once it is back.
TEST(ReaderMariaDb, DatabaseStopsAndComesBack) {
    ReaderProcess reader;
    PrivateMariaDb server(reader.Path(q("mariadb")));
    ASSERT_TRUE(server.Start());
    server.Configure(reader);
    reader.WriteSettings(q("dsn=esdmysql;"));
    ASSERT_TRUE(reader.Start());

    TcpStation station(reader.Port());
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    EXPECT_TRUE(IsVerdict(station.Verdict(), "Anna Keller    $pPQSW"));

    ASSERT_TRUE(server.Stop());
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    EXPECT_EQ(station.Verdict(), QByteArray("!Test Again\r"));
    EXPECT_TRUE(reader.Log(q("ErrCode")).contains("<< Result:173644")) << reader.Log(q("ErrCode")).constData();

    ASSERT_TRUE(server.Start());
    QByteArray verdict;
    EXPECT_LT(UntilRecorded(station, "Result:100001\r\n5.00 8.00 4.10 ESD01 #", &verdict), 5000);
    EXPECT_TRUE(IsVerdict(verdict, "Maximilian Ober$pPQSW")) << verdict.constData();
    EXPECT_EQ(Rows(server.Admin(), q("SELECT COUNT(*) FROM ESDResult")), 2);  // before the stop, and after it
}

// A server that takes connections and answers nothing: every wait is
// bounded, so the reader goes on answering; once it is known to hang,
// tests are answered "Test Again" at once.
TEST(ReaderMariaDb, HungServerFreezesNothing) {
    ReaderProcess reader;
    PrivateMariaDb server(reader.Path(q("mariadb")));
    ASSERT_TRUE(server.Start());
    server.Configure(reader);
    reader.WriteSettings(q("dsn=esdmysql;"));
    ASSERT_TRUE(reader.Start());
    TcpStation station(reader.Port()), other(reader.Port());
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    ASSERT_TRUE(IsVerdict(station.Verdict(), "Anna Keller    $pPQSW"));

    ASSERT_TRUE(server.Freeze());
    QElapsedTimer clock;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        clock.start();
        station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
        const QByteArray verdict = station.Verdict();
        EXPECT_EQ(verdict, QByteArray("!Test Again\r"));
        EXPECT_LT(clock.elapsed(), 6000);
        // Another station's heartbeat is answered meanwhile.
        clock.start();
        other.Send("DevName$ESD02x\r");
        EXPECT_EQ(other.ReadUntil([](const QByteArray& in) { return in.endsWith("\x0f\r"); }), QByteArray("\x0f\r"));
        EXPECT_LT(clock.elapsed(), 6000);
    }

    ASSERT_TRUE(server.Thaw());
    QByteArray verdict;
    EXPECT_LT(UntilRecorded(station, "Result:100001\r\n5.00 8.00 4.10 ESD01 #", &verdict), 5000);
    EXPECT_TRUE(IsVerdict(verdict, "Maximilian Ober$pPQSW")) << verdict.constData();

    // SIGTERM is acted on while the server hangs.
    ASSERT_TRUE(server.Freeze());
    station.Send("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    QThread::msleep(300);  // the reader is now waiting for the server
    clock.start();
    reader.Stop();
    EXPECT_FALSE(reader.Running());
    EXPECT_LT(clock.elapsed(), 6000);
    server.Thaw();
}

}  // namespace
