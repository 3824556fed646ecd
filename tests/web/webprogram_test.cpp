// kelvane-web as a whole program: its command line, and its answers over
// real TCP on loopback, plain and with TLS and logins.
#include "common/datetime.h"
#include "common/stationfile.h"
#include "readerprocess.h"
#include "support/qtprint.h"
#include "support/testdb.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QDir>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace kelvane;

namespace {

struct Answer {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray header(const char* name) const { return headers.value(QByteArray(name).toLower()); }
    QHash<QByteArray, QByteArray> headers;
    qint64 ms = 0;
};

// kelvane-web on a port of its own choosing, in a directory of the test's.
class WebProcess {
public:
    explicit WebProcess(const QString& dir) { process_.setWorkingDirectory(dir); }
    ~WebProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000)) process_.kill();
            process_.waitForFinished(5000);
        }
    }
    void SetEnvironment(const QProcessEnvironment& env) { process_.setProcessEnvironment(env); }

    // Starts and waits for the line that names the port it serves on.
    bool Start(const QStringList& args) {
        process_.start(QStringLiteral(KELVANE_WEB), args + QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        static const QRegularExpression serving(QStringLiteral(R"(serving (https?)://127\.0\.0\.1:(\d+)/)"));
        while (process_.waitForReadyRead(15000) || process_.canReadLine()) {
            out_ += process_.readAllStandardOutput();
            const auto m = serving.match(QString::fromLatin1(out_));
            if (m.hasMatch()) {
                base_ = m.captured(1) + QStringLiteral("://127.0.0.1:") + m.captured(2);
                port_ = quint16(m.captured(2).toUInt());
                return true;
            }
        }
        return false;
    }
    QByteArray Stderr() { return err_ += process_.readAllStandardError(); }
    quint16 Port() const { return port_; }
    qint64 Pid() const { return process_.processId(); }

    Answer Get(const QString& path, const QByteArray& login = {}) {
        QNetworkAccessManager net;
        QNetworkRequest request(QUrl(base_ + path));
        if (!login.isEmpty()) request.setRawHeader("Authorization", "Basic " + login.toBase64());
        QElapsedTimer clock;
        clock.start();
        QNetworkReply* reply = net.get(request);
        // The test's own certificate is not one the system trusts.
        QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply] { reply->ignoreSslErrors(); });
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        Answer a;
        a.ms = clock.elapsed();
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.body = reply->readAll();
        a.error = reply->error();
        for (const auto& [k, v] : reply->rawHeaderPairs()) a.headers.insert(k.toLower(), v);
        delete reply;
        return a;
    }

    // kelvane-web run to its end, for the command lines it refuses.
    static int Run(const QStringList& args, QByteArray* out, QByteArray* err) {
        QProcess p;
        p.start(QStringLiteral(KELVANE_WEB), args);
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        *out = p.readAllStandardOutput();
        *err = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private:
    QProcess process_;
    QByteArray out_, err_;
    QString base_;
    quint16 port_ = 0;
};

QJsonObject Json(const Answer& a) { return QJsonDocument::fromJson(a.body).object(); }

TEST(WebCommandLine, HelpVersionAndRefusals) {
    struct Case {
        QStringList args;
        int code;
        const char* says;  // in stdout for 0, else in stderr
    };
    const QString users = q("users.txt");
    const Case cases[] = {
        {{q("--help")}, 0, "Usage: kelvane-web --dsn SOURCE"},
        {{q("--version")}, 0, "kelvane-web "},
        {{}, 2, "--dsn SOURCE is required"},
        {{q("--dsn"), q("sqlite:x.db"), q("--colour")}, 2, "unknown option \"--colour\""},
        {{q("--dsn")}, 2, "--dsn needs a value"},
        {{q("--dsn=sqlite:x.db"), q("--listen"), q("8080")}, 2, "--listen takes ADDR:PORT"},
        {{q("--dsn=sqlite:x.db"), q("--cert"), q("c.pem")}, 2, "--cert and --key go together"},
        // The limits are whole numbers in their ranges.
        {{q("--help")}, 0, "--head-timeout S"},
        {{q("--dsn=sqlite:x.db"), q("--idle-timeout"), q("0")}, 2, "--idle-timeout takes a whole number from 1 to 86400, not \"0\""},
        {{q("--dsn=sqlite:x.db"), q("--answer-memory=lots")}, 2, "--answer-memory takes a whole number"},
        {{q("--dsn=sqlite:x.db"), q("--max-per-address")}, 2, "--max-per-address needs a value"},
        // Anything but loopback needs logins and a certificate.
        {{q("--dsn=sqlite:x.db"), q("--listen"), q("0.0.0.0:8080")}, 2, "refusing to serve on 0.0.0.0:8080"},
        {{q("--dsn=sqlite:x.db"), q("--listen=[::]:8080"), q("--users"), users}, 2, "refusing to serve"},
        {{q("--dsn=sqlite:x.db"), q("--listen=192.0.2.1:443"), q("--cert=c"), q("--key=k")}, 2, "refusing to serve"},
        // Files the command line names that cannot be used: settings errors too.
        {{q("--dsn=sqlite:x.db"), q("--password-file=no-such-file")}, 2, "cannot read no-such-file"},
        {{q("--dsn=sqlite:x.db"), q("--users=no-such-file")}, 2, "cannot read no-such-file"},
        {{q("--dsn=sqlite:x.db"), q("--cert=no-such-file"), q("--key=k")}, 2, "no PEM certificate in no-such-file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QByteArray out, err;
        EXPECT_EQ(WebProcess::Run(c.args, &out, &err), c.code);
        EXPECT_TRUE((c.code == 0 ? out : err).contains(c.says)) << out.constData() << err.constData();
        if (c.code != 0) {
            EXPECT_TRUE(out.isEmpty());
        }
    }

    // A port another program holds: status 3 and one line naming it.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    QByteArray out, err;
    EXPECT_EQ(WebProcess::Run({q("--dsn=sqlite:x.db"), QStringLiteral("--listen=127.0.0.1:%1").arg(holder.serverPort())},
                              &out, &err),
              3);
    // (The missing database is said first: the board would show the station files.)
    const QByteArray said = QByteArray("\nkelvane-web: port ") + QByteArray::number(holder.serverPort()) +
                            " is in use by another program; this one ends\n";
    EXPECT_TRUE(err.endsWith(said))
        << err.constData();

    // More connections than the open files allow, with room for the rest:
    // refused before anything is opened.
    QProcess few;
    few.setChildProcessModifier([] {
        const rlimit files{256, 256};
        ::setrlimit(RLIMIT_NOFILE, &files);
    });
    few.start(QStringLiteral(KELVANE_WEB), {q("--dsn=sqlite:x.db")});
    ASSERT_TRUE(few.waitForFinished(15000));
    EXPECT_EQ(few.exitCode(), 2);
    EXPECT_TRUE(few.readAllStandardError().contains("--max-connections 512 leaves too few of the 256 open files"));
}

// A reader directory with two named stations and a fresh SQLite database
// with tests of today.
class WebSite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db_.Error().isEmpty()) << qPrintable(db_.Error());
        StationRecord a, b;
        a.SetName(u"ESD01");
        a.SetDesc(u"<b>Gate</b> A");
        a.lastTime = ToDays(QDateTime::currentDateTime());
        b.SetName(u"ESD02");
        ASSERT_TRUE(SaveStationRecords(StationFilePath(readers_.path()), {{1, a}, {2, b}}));
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        for (const auto& [time, name, result] : {std::tuple{"07:00:00", "<script>alert(1)</script>", "Pass"},
                                                 std::tuple{"07:30:00", "=HYPERLINK(\"http://x\")", "Fail"}})
            db_.Exec(QStringLiteral("INSERT INTO ESDResult (timedate, cardno, emp_id, emp_name, dept_id, stnNo, WS, LF, RF, result) "
                                    "VALUES ('%1 %2.000', '1', 'E1', '%3', 'PROD', 'ESD01/1', 'P', 'P', 'P', '%4')")
                         .arg(today, QLatin1String(time), QString::fromUtf8(name).replace(QLatin1Char('\''), QStringLiteral("''")),
                              QLatin1String(result)));
    }
    QStringList Args(const QString& dsn) const { return {q("--dsn"), dsn, q("--reader"), readers_.path()}; }

    FreshDatabase db_{Backend::Sqlite};
    QTemporaryDir readers_;
};

TEST_F(WebSite, AnswersTheApiPagesAndCsv) {
    WebProcess web(db_.Directory());
    ASSERT_TRUE(web.Start(Args(db_.Info().connectionString))) << web.Stderr().constData();

    const Answer stations = web.Get(q("/api/stations"));
    ASSERT_EQ(stations.status, 200);
    EXPECT_EQ(stations.header("Content-Type"), "application/json");
    const QJsonObject board = Json(stations);
    ASSERT_EQ(board[q("stations")].toArray().size(), 2);
    const QJsonObject s1 = board[q("stations")].toArray()[0].toObject();
    EXPECT_EQ(s1[q("name")].toString(), q("ESD01"));
    EXPECT_TRUE(s1[q("online")].toBool());
    EXPECT_EQ(s1[q("today")].toObject()[q("tests")].toInt(), 2);
    EXPECT_EQ(s1[q("today")].toObject()[q("failed")].toInt(), 1);
    EXPECT_FALSE(s1[q("lastTest")].toObject()[q("passed")].toBool());
    EXPECT_FALSE(board[q("readers")].toArray()[0].toObject()[q("stale")].toBool());
    EXPECT_TRUE(board[q("database")].isNull());

    const QJsonObject tests = Json(web.Get(q("/api/tests?limit=1&passed=true")));
    EXPECT_EQ(tests[q("total")].toInt(), 1);
    EXPECT_EQ(tests[q("tests")].toArray()[0].toObject()[q("name")].toString(), q("<script>alert(1)</script>"));

    const QJsonObject report = Json(web.Get(q("/api/report")));
    ASSERT_EQ(report[q("days")].toArray().size(), 1);
    EXPECT_EQ(report[q("days")].toArray()[0].toObject()[q("tests")].toInt(), 2);
    EXPECT_EQ(report[q("to")].toString(), QDate::currentDate().toString(Qt::ISODate));

    // Names are text on every page; nothing runs inline.
    for (const char* page : {"/tests", "/report", "/employee/E1", "/"}) {
        SCOPED_TRACE(page);
        const Answer a = web.Get(QString::fromLatin1(page));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_FALSE(a.body.contains("<script>alert"));
        EXPECT_TRUE(a.header("Content-Security-Policy").contains("script-src 'self'"));
    }
    EXPECT_TRUE(web.Get(q("/tests")).body.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_TRUE(web.Get(q("/report")).body.contains("<svg"));

    const Answer csv = web.Get(q("/tests.csv"));
    EXPECT_EQ(csv.status, 200);
    EXPECT_TRUE(csv.header("Content-Disposition").startsWith("attachment"));
    EXPECT_TRUE(csv.body.contains(",\"'=HYPERLINK(\"\"http://x\"\")\",")) << csv.body.constData();
    EXPECT_TRUE(web.Get(q("/report.csv")).body.contains("repeated failures"));
    EXPECT_TRUE(web.Get(q("/static/board.js")).body.contains("/api/stations"));
}

TEST_F(WebSite, BadParametersAndUnknownPaths) {
    WebProcess web(db_.Directory());
    ASSERT_TRUE(web.Start(Args(db_.Info().connectionString))) << web.Stderr().constData();
    struct Case {
        const char* path;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"/api/report?from=2026-13-01", 400, "from is not a date"},
        {"/api/report?from=2026-03-02&to=2026-03-01", 400, "before from"},
        {"/api/report?from=2024-01-01&to=2026-01-01", 400, "at most 366"},
        {"/api/tests?limit=1001", 400, "limit"},
        {"/report.csv?to=soon", 400, "to is not a date"},
        {"/tests?passed=maybe", 400, "passed is true or false"},
        {"/api/nothing", 404, "no page /api/nothing"},
        {"/nothing.csv", 404, "no page"},
        {"/nothing", 404, "no page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Answer a = web.Get(QString::fromLatin1(c.path));
        EXPECT_EQ(a.status, c.status);
        EXPECT_TRUE(a.body.contains(c.says)) << a.body.constData();
        if (QByteArray(c.path).startsWith("/api/")) {
            EXPECT_EQ(Json(a)[q("error")].toString().count(QLatin1Char('\n')), 0);
        }
    }
    // Without logins, a request that names another host is refused; only
    // GET and HEAD are served.
    struct Raw {
        const char* request;
        const char* status;
    };
    for (const Raw& r : {Raw{"GET /api/stations HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n", "HTTP/1.1 403"},
                         Raw{"GET /api/stations HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200"},
                         Raw{"GET /api/stations HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", "HTTP/1.1 200"},
                         Raw{"POST /api/stations HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405"}}) {
        SCOPED_TRACE(r.request);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, web.Port());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(r.request);
        QByteArray got;
        while (!got.contains("\r\n") && socket.waitForReadyRead(10000)) got += socket.readAll();
        EXPECT_TRUE(got.startsWith(r.status)) << got.left(200).constData();
    }
}

// On one connection: HEAD has the GET's headers and length and no body; a
// POST without a body is refused and the connection goes on with the
// request after it, answered in the order asked.
TEST_F(WebSite, HeadAndARefusedPostOnOneConnection) {
    WebProcess web(db_.Directory());
    ASSERT_TRUE(web.Start(Args(db_.Info().connectionString))) << web.Stderr().constData();
    const Answer get = web.Get(q("/static/style.css"));
    ASSERT_EQ(get.status, 200);

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, web.Port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("HEAD /static/style.css HTTP/1.1\r\nHost: localhost\r\n\r\n"
                 "POST /api/stations HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"
                 "GET /static/style.css HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QByteArray got;
    const QByteArray last = "\r\n\r\n" + get.body;
    while (!got.endsWith(last) && socket.waitForReadyRead(10000)) got += socket.readAll();
    ASSERT_TRUE(got.endsWith(last)) << got.left(2000).constData();

    const QByteArray length = "Content-Length: " + QByteArray::number(get.body.size()) + "\r\n";
    const qsizetype post = got.indexOf("HTTP/1.1 405");
    ASSERT_GT(post, 0) << got.left(2000).constData();
    const QByteArray head = got.left(post);
    EXPECT_TRUE(head.startsWith("HTTP/1.1 200")) << head.constData();
    EXPECT_TRUE(head.contains(length)) << head.constData();
    EXPECT_TRUE(head.contains("X-Content-Type-Options: nosniff\r\n")) << head.constData();
    EXPECT_TRUE(head.endsWith("\r\n\r\n")) << head.constData();  // and nothing after the headers
    const QByteArray refused = got.mid(post);
    EXPECT_TRUE(refused.contains("Allow: GET, HEAD\r\n")) << refused.left(1000).constData();
    EXPECT_TRUE(refused.contains("only GET and HEAD are served")) << refused.left(1000).constData();
    EXPECT_EQ(refused.count("HTTP/1.1 200"), 1) << refused.left(2000).constData();
}

// A body is refused as soon as its headers announce it, with no byte of it
// read: 413, then the connection is closed. Only the sign-in forms take one,
// and only a small one.
TEST_F(WebSite, ABodyIsRefusedBeforeItIsRead) {
    WebProcess web(db_.Directory());
    ASSERT_TRUE(web.Start(Args(db_.Info().connectionString))) << web.Stderr().constData();
    struct Case {
        const char* what;
        QByteArray head;
    };
    const Case cases[] = {
        {"10 GB announced", "POST /api/stations HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10000000000\r\n\r\n"},
        {"a body on GET", "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n"},
        {"chunks", "PUT /x HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"a sign-in form too big", "POST /login HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5000\r\n\r\n"},
        {"a sign-in form in chunks too big", "POST /login HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "1400\r\n" + QByteArray(0x1400, 'x') + "\r\n"},
        {"after 100-continue would be asked", "POST /api/report HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n"
                                              "Expect: 100-continue\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, web.Port());
        ASSERT_TRUE(socket.waitForConnected(5000));
        // Only the head (and for chunks what was said); the body never comes.
        socket.write(c.head);
        QByteArray got;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000)) got += socket.readAll();
        got += socket.readAll();
        EXPECT_TRUE(got.startsWith("HTTP/1.1 413")) << got.left(500).constData();
        EXPECT_FALSE(got.contains("100 Continue")) << got.left(500).constData();
        EXPECT_NE(socket.state(), QAbstractSocket::ConnectedState);  // closed by the server
    }
}

TEST_F(WebSite, WithoutItsDatabaseItAnswers503AndTheBoardKeepsTheStationFiles) {
    WebProcess web(db_.Directory());
    ASSERT_TRUE(web.Start(Args(q("sqlite:gone.db")))) << web.Stderr().constData();
    for (const char* path : {"/api/report", "/api/tests", "/tests", "/report.csv"}) {
        SCOPED_TRACE(path);
        const Answer a = web.Get(QString::fromLatin1(path));
        EXPECT_EQ(a.status, 503);
        EXPECT_TRUE(a.body.contains("gone.db does not exist")) << a.body.constData();
    }
    const Answer board = web.Get(q("/api/stations"));
    EXPECT_EQ(board.status, 200);
    EXPECT_EQ(Json(board)[q("stations")].toArray().size(), 2);
    EXPECT_TRUE(Json(board)[q("database")].toString().contains(q("does not exist")));
    EXPECT_FALSE(QFile::exists(db_.Directory() + q("/gone.db")));  // not made empty
}

TEST(WebMariaDb, ServerStopsThen503AndTheBoardStays) {
    QTemporaryDir dir, readers;
    StationRecord a;
    a.SetName(u"ESD01");
    ASSERT_TRUE(SaveStationRecords(StationFilePath(readers.path()), {{1, a}}));
    PrivateMariaDb server(dir.filePath(q("m")));
    ASSERT_TRUE(server.Start());
    ReaderProcess environment;  // carries the server's ODBC files
    server.Configure(environment);
    {
        QFile pw(dir.filePath(q("pw")));
        ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
        pw.write("kelvane\n");
    }
    WebProcess web(dir.path());
    web.SetEnvironment(environment.Environment());
    ASSERT_TRUE(web.Start({q("--dsn"), q("ESDs"), q("--userid"), q("kelvane"), q("--password-file"), dir.filePath(q("pw")),
                           q("--reader"), readers.path()}))
        << web.Stderr().constData();
    EXPECT_EQ(web.Get(q("/api/report")).status, 200) << web.Get(q("/api/report")).body.constData();
    ASSERT_TRUE(server.Stop());
    const Answer down = web.Get(q("/api/report"));
    EXPECT_EQ(down.status, 503);
    EXPECT_TRUE(Json(down)[q("error")].toString().contains(q("database"))) << down.body.constData();
    const Answer board = web.Get(q("/api/stations"));
    EXPECT_EQ(board.status, 200);
    EXPECT_EQ(Json(board)[q("stations")].toArray().size(), 1);
    EXPECT_FALSE(Json(board)[q("database")].toString().isEmpty());
}

// A report the database holds up holds up nothing else: the test locks the
// employee table, which a report reads last and the board never, so the
// report waits; the board is answered meanwhile on another connection, and
// on the report's own connection a board asked behind it comes after it.
TEST(WebMariaDb, TheBoardIsAnsweredWhileAReportWaitsForTheDatabase) {
    FreshDatabase db(Backend::MariaDb);
    ASSERT_TRUE(db.Error().isEmpty()) << qPrintable(db.Error());
    QTemporaryDir readers;
    StationRecord a;
    a.SetName(u"ESD01");
    ASSERT_TRUE(SaveStationRecords(StationFilePath(readers.path()), {{1, a}}));
    WebProcess web(db.Directory());
    ASSERT_TRUE(web.Start({q("--dsn"), db.Info().connectionString, q("--reader"), readers.path()}))
        << web.Stderr().constData();
    ASSERT_EQ(web.Get(q("/api/report")).status, 200);

    db.Exec(q("LOCK TABLES employee WRITE"));
    QTcpSocket asked;
    asked.connectToHost(QHostAddress::LocalHost, web.Port());
    ASSERT_TRUE(asked.waitForConnected(5000));
    asked.write("GET /api/report?from=2026-01-01&to=2026-01-31 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                "GET /api/stations HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(asked.waitForBytesWritten(5000));

    const Answer board = web.Get(q("/api/stations"));
    EXPECT_EQ(board.status, 200);
    EXPECT_EQ(Json(board)[q("stations")].toArray().size(), 1);
    EXPECT_TRUE(Json(board)[q("database")].isNull()) << board.body.constData();
    // Nothing yet on the first connection: its report waits for the lock,
    // and the board it asked for after the report waits for the report.
    asked.waitForReadyRead(200);
    EXPECT_EQ(asked.bytesAvailable(), 0) << asked.peek(300).constData();

    db.Exec(q("UNLOCK TABLES"));
    // The answers as they come, each whole: status line, headers, body.
    QByteArray got;
    QList<QByteArray> answers;
    static const QRegularExpression length(q("(?i)\r\ncontent-length: *(\\d+)"));
    auto take = [&] {
        const qsizetype end = got.indexOf("\r\n\r\n");
        if (end < 0) return false;
        const auto m = length.match(QString::fromLatin1(got.left(end)));
        const qsizetype whole = end + 4 + (m.hasMatch() ? m.captured(1).toLongLong() : 0);
        if (got.size() < whole) return false;
        answers << got.left(whole);
        got.remove(0, whole);
        return true;
    };
    while (answers.size() < 2 && asked.waitForReadyRead(30000)) {
        got += asked.readAll();
        while (take()) {
        }
    }
    ASSERT_EQ(answers.size(), 2) << got.constData();
    EXPECT_TRUE(answers[0].startsWith("HTTP/1.1 200")) << answers[0].left(300).constData();
    EXPECT_TRUE(answers[0].contains("\"days\":[")) << answers[0].constData();
    EXPECT_TRUE(answers[1].startsWith("HTTP/1.1 200")) << answers[1].left(300).constData();
    EXPECT_TRUE(answers[1].contains("\"stations\":[")) << answers[1].constData();
}

// A certificate made as site IT would make it, cert.pem and key.pem in dir.
void MakeCertificate(const QString& dir) {
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    openssl.start(q("openssl"), {q("req"), q("-x509"), q("-newkey"), q("rsa:2048"), q("-nodes"), q("-subj"), q("/CN=localhost"),
                                 q("-days"), q("2"), q("-keyout"), q("key.pem"), q("-out"), q("cert.pem")});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().constData();
}

// Logins and a certificate made as site IT would make them.
class WebTls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MakeCertificate(dir_.path()));
        QProcess mkpasswd;
        mkpasswd.start(q("mkpasswd"), {q("-m"), q("yescrypt"), q("-s")});
        mkpasswd.write("s3cret\n");
        mkpasswd.closeWriteChannel();
        ASSERT_TRUE(mkpasswd.waitForFinished(30000));
        const QByteArray hash = mkpasswd.readAllStandardOutput().trimmed();
        ASSERT_TRUE(hash.startsWith("$y$")) << hash.constData();
        QFile users(dir_.filePath(q("users")));
        ASSERT_TRUE(users.open(QIODevice::WriteOnly));
        users.write("# site logins\nesd:" + hash + "\n");
    }
    QStringList Args() const {
        return {q("--dsn"), db_.Info().connectionString, q("--users"), dir_.filePath(q("users")),
                q("--cert"), dir_.filePath(q("cert.pem")), q("--key"), dir_.filePath(q("key.pem"))};
    }
    QTemporaryDir dir_;
    FreshDatabase db_{Backend::Sqlite};
};

TEST_F(WebTls, HttpsOnlyWithALoginAndFailedLoginsLoggedAndSlowed) {
    WebProcess web(dir_.path());
    ASSERT_TRUE(web.Start(Args())) << web.Stderr().constData();

    // Plain HTTP on the same port gets no HTTP answer.
    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, web.Port());
    ASSERT_TRUE(plain.waitForConnected(5000));
    plain.write("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    plain.waitForReadyRead(3000);
    EXPECT_FALSE(plain.readAll().startsWith("HTTP/1.1 200"));

    const Answer none = web.Get(q("/api/stations"));
    EXPECT_EQ(none.status, 401);
    EXPECT_TRUE(none.header("WWW-Authenticate").startsWith("Basic"));
    EXPECT_TRUE(none.header("Strict-Transport-Security").startsWith("max-age"));

    struct Case {
        const char* login;
        int status;
    };
    for (const Case& c : {Case{"esd:wrong", 401}, Case{"nobody:s3cret", 401}, Case{"esd:s3cret", 200}}) {
        SCOPED_TRACE(c.login);
        const Answer a = web.Get(q("/api/stations"), c.login);
        EXPECT_EQ(a.status, c.status);
        // A wrong login waits a second before it is told so.
        if (c.status == 401) {
            EXPECT_GE(a.ms, 1000);
        }
    }
    const QByteArray log = web.Stderr();
    EXPECT_TRUE(log.contains("failed login as \"esd\" from 127.0.0.1")) << log.constData();
    EXPECT_TRUE(log.contains("failed login as \"nobody\" from 127.0.0.1")) << log.constData();
    EXPECT_FALSE(log.contains("s3cret"));
}

// The length of the first whole answer in what was read, or -1 while it
// is not all in (every answer here says its Content-Length).
qsizetype WholeAnswer(const QByteArray& got) {
    const qsizetype end = got.indexOf("\r\n\r\n");
    if (end < 0) return -1;
    static const QRegularExpression length(q("(?i)\r\ncontent-length: *(\\d+)"));
    const auto m = length.match(QString::fromLatin1(got.left(end)));
    const qsizetype whole = end + 4 + (m.hasMatch() ? m.captured(1).toLongLong() : 0);
    return got.size() < whole ? -1 : whole;
}

// A client socket of the test's own, for what Qt's do not do: a source
// address of its choosing (Linux routes all of 127.0.0.0/8 to loopback),
// and, for one that does not read, a window so small that what it is sent
// stays with the server.
class RawClient {
public:
    RawClient() = default;
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() { Close(); }

    bool Connect(quint16 port, const char* from, bool reads = true) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        if (!reads) {
            const int window = 4096, segment = 1000;
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
            ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        }
        const timeval wait{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &a.sin_addr) != 1 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return false;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool Send(const QByteArray& bytes) {
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += n;
        }
        return true;
    }
    // Reads what comes for up to ms; whether the server closed meanwhile.
    bool Closed(int ms) { return read(ms, [] { return false; }); }
    // Reads until a whole answer is in or ms have passed: the answer, or what came.
    QByteArray Answer(int ms) {
        read(ms, [this] { return WholeAnswer(got_) >= 0; });
        const qsizetype whole = WholeAnswer(got_);
        return whole < 0 ? got_ : got_.left(whole);
    }
    // What the server sent that waits unread.
    int Waiting() const {
        int n = 0;
        return ::ioctl(fd_, FIONREAD, &n) == 0 ? n : 0;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    // Reads until done() or the end of the connection (true) or ms (false).
    template <typename Done>
    bool read(int ms, Done done) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            pollfd p{fd_, POLLIN, 0};
            const qint64 left = ms - clock.elapsed();
            if (left < 0 || ::poll(&p, 1, int(left)) <= 0) return false;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
            got_.append(buffer, n);
        }
        return false;
    }
    int fd_ = -1;
    QByteArray got_;
};

// What a client from another address is answered.
QByteArray AskFrom(quint16 port, const char* from, const char* path) {
    RawClient client;
    if (!client.Connect(port, from)) return "no connection";
    client.Send("GET " + QByteArray(path) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    return client.Answer(60000);
}

// From /proc: the process's resident memory, its processor time so far,
// its open files.
qint64 ResidentMb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    return -1;
}
double CpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // After the name in parentheses: state, ..., utime and stime 12th and 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}
qsizetype OpenFiles(qint64 pid) {
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size();
}

// The site served over HTTPS too, with the test's own certificate (on
// loopback it needs no logins).
class WebLimits : public WebSite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WebSite::SetUp());
        ASSERT_NO_FATAL_FAILURE(MakeCertificate(certs_.path()));
    }
    QStringList TlsArgs() const {
        return {q("--cert"), certs_.filePath(q("cert.pem")), q("--key"), certs_.filePath(q("key.pem"))};
    }
    // A connection to the program, over TLS when tls.
    static bool Open(QSslSocket& socket, quint16 port, bool tls) {
        if (!tls) {
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(10000);
        }
        // The test's own certificate is not one the system trusts.
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(q("127.0.0.1"), port, q("localhost"));
        return socket.waitForEncrypted(30000);
    }
    static QByteArray ReadAnswer(QSslSocket& socket) {
        QByteArray got = socket.readAll();
        while (WholeAnswer(got) < 0 && socket.waitForReadyRead(30000)) got += socket.readAll();
        return got;
    }
    static bool Closes(QSslSocket& socket, int ms) {
        return socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(ms) ||
               socket.state() == QAbstractSocket::UnconnectedState;
    }
    QTemporaryDir certs_;
};

// In every state a connection that goes quiet is closed: by the idle
// time-out, by the head time-out, whichever is short here, or at once after
// an answer that ends it.
TEST_F(WebLimits, AQuietConnectionIsClosedInEveryState) {
    const QByteArray keptAlive = "GET /static/style.css HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const QByteArray closing = "GET /static/style.css HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    const QByteArray http10 = "GET /static/style.css HTTP/1.0\r\n\r\n";
    struct Case {
        const char* what;
        bool tls;
        const char* idle;    // --idle-timeout
        const char* head;    // --head-timeout
        QByteArray answered;  // sent first, and answered
    };
    const Case cases[] = {
        {"nothing sent, idle time-out", false, "2", "120", {}},
        {"nothing sent, head time-out", false, "120", "2", {}},
        {"a TLS handshake and nothing after it, idle time-out", true, "2", "120", {}},
        {"a TLS handshake and nothing after it, head time-out", true, "120", "2", {}},
        {"after a kept-alive answer, idle time-out", false, "2", "120", keptAlive},
        {"after a kept-alive answer, head time-out", false, "120", "2", keptAlive},
        {"after a kept-alive answer over TLS, idle time-out", true, "2", "120", keptAlive},
        {"after a kept-alive answer over TLS, head time-out", true, "120", "2", keptAlive},
        {"after an answer to HTTP/1.0, at once", false, "120", "120", http10},
        {"after an answer to Connection: close, at once", false, "120", "120", closing},
        {"after an answer to Connection: close over TLS, at once", true, "120", "120", closing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebProcess web(db_.Directory());
        ASSERT_TRUE(web.Start(Args(db_.Info().connectionString) + (c.tls ? TlsArgs() : QStringList()) +
                              QStringList{q("--idle-timeout"), QString::fromLatin1(c.idle), q("--head-timeout"),
                                          QString::fromLatin1(c.head)}))
            << web.Stderr().constData();
        QSslSocket socket;
        ASSERT_TRUE(Open(socket, web.Port(), c.tls)) << qPrintable(socket.errorString());
        if (!c.answered.isEmpty()) {
            socket.write(c.answered);
            const QByteArray got = ReadAnswer(socket);
            EXPECT_TRUE(got.startsWith("HTTP/1.1 200") || got.startsWith("HTTP/1.0 200")) << got.left(300).constData();
        }
        // Well before the other limit, which is two minutes.
        EXPECT_TRUE(Closes(socket, 30000));
    }
}

// A request's line and headers must be in within the head time-out, however
// slowly they come; a byte every quarter of a second keeps the idle time-out
// from ever running out, but not this one.
TEST_F(WebLimits, ASlowRequestIsClosedAtItsHeadTimeOutThoughItKeepsSending) {
    const QByteArray head = "GET /api/stations HTTP/1.1\r\nHost: localhost\r\nX-Padding: " + QByteArray(80, 'a');
    struct Case {
        const char* what;
        bool tls;
        QByteArray answered;  // sent first, and answered
        QByteArray atOnce;    // then sent at once
        QByteArray trickled;  // then sent a byte at a time
    };
    const Case cases[] = {
        {"request line and headers", false, {}, {}, head},
        {"request line and headers over TLS", true, {}, {}, head},
        {"the next request on a kept connection", false, "GET /static/style.css HTTP/1.1\r\nHost: localhost\r\n\r\n", {}, head},
        {"a sign-in form's body", false, {}, "POST /login HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4000\r\n\r\n",
         QByteArray(120, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebProcess web(db_.Directory());
        ASSERT_TRUE(web.Start(Args(db_.Info().connectionString) + (c.tls ? TlsArgs() : QStringList()) +
                              QStringList{q("--head-timeout"), q("2")}))
            << web.Stderr().constData();
        QSslSocket socket;
        ASSERT_TRUE(Open(socket, web.Port(), c.tls)) << qPrintable(socket.errorString());
        if (!c.answered.isEmpty()) {
            socket.write(c.answered);
            EXPECT_TRUE(ReadAnswer(socket).startsWith("HTTP/1.1 200"));
        }
        socket.write(c.atOnce);
        bool closed = false;
        QByteArray got;
        for (qsizetype i = 0; i < c.trickled.size() && !closed; ++i) {
            socket.write(c.trickled.mid(i, 1));
            socket.flush();
            closed = Closes(socket, 250);
            got += socket.readAll();
        }
        EXPECT_TRUE(closed);
        EXPECT_TRUE(got.isEmpty()) << got.left(300).constData();
    }
}

// Connections that hold the server and send nothing: from one address they
// stop at its own cap, and a client from another address is served
// meanwhile; from many they stop at the total cap, and a client queued
// behind them is served once they end, or when they have held their places
// for the shorter head time-out of a full server. The process's processor
// time at the cap is printed.
TEST_F(WebSite, ConnectionFloodsStopAtTheirCaps) {
    struct Case {
        const char* what;
        QStringList options;
        int addresses;   // the flood comes from 127.0.0.10, .11, ...
        int each;        // connections from each of them
        int capped;      // the server holds this many of them
        bool ended;      // the flood ends before the other client asks
    };
    const Case cases[] = {
        {"from one address", {q("--max-per-address"), q("8")}, 1, 12, 8, false},
        {"beyond the total cap, ended", {q("--max-connections"), q("16"), q("--max-per-address"), q("8")}, 4, 8, 16, true},
        // At the cap a place held without a request is given up after 2 s.
        {"beyond the total cap, going on", {q("--max-connections"), q("16"), q("--max-per-address"), q("8")}, 4, 8, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebProcess web(db_.Directory());
        ASSERT_TRUE(web.Start(Args(db_.Info().connectionString) + c.options +
                              QStringList{q("--idle-timeout"), q("600"), q("--head-timeout"), q("600")}))
            << web.Stderr().constData();
        const qsizetype files = OpenFiles(web.Pid());
        std::vector<std::unique_ptr<RawClient>> flood;
        for (int a = 0; a < c.addresses; ++a) {
            const QByteArray from = "127.0.0." + QByteArray::number(10 + a);
            for (int i = 0; i < c.each; ++i) {
                flood.push_back(std::make_unique<RawClient>());
                ASSERT_TRUE(flood.back()->Connect(web.Port(), from.constData()));
            }
        }
        // Each of the server's connections is an open file.
        QElapsedTimer clock;
        clock.start();
        while (OpenFiles(web.Pid()) < files + c.capped && clock.elapsed() < 30000) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GE(OpenFiles(web.Pid()), files + c.capped);
        if (c.addresses == 1) {
            // Those past the address's cap are closed at once, the others kept.
            for (int i = c.capped; i < c.each; ++i) EXPECT_TRUE(flood[size_t(i)]->Closed(30000)) << i;
            for (int i = 0; i < c.capped; ++i) EXPECT_FALSE(flood[size_t(i)]->Closed(0)) << i;
        }
        const double before = CpuSeconds(web.Pid());
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::printf("[ %s ] kelvane-web's processor time over 3 s at the cap: %.2f s\n", c.what,
                    CpuSeconds(web.Pid()) - before);
        if (c.ended) flood.clear();
        const QByteArray answer = AskFrom(web.Port(), "127.0.0.2", "/api/stations");
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(300).constData();
    }
}

// Clients that ask for large answers, many at a time, and read none: the
// answers they leave unread hold a bounded amount of memory, the board is
// served meanwhile, and another large answer is refused until they go.
TEST_F(WebSite, AnswersNeverReadLeaveMemoryBounded) {
    // A thousand tests of today with long names: each page of them is megabytes.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    db_.Exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                            "INSERT INTO ESDResult (timedate, cardno, emp_id, emp_name, dept_id, stnNo, WS, LF, RF, result) "
                            "SELECT '%1 06:00:00.000', i, 'E' || i, 'N' || i || hex(zeroblob(1500)), 'PROD', 'ESD01/1', "
                            "'P', 'P', 'P', 'Pass' FROM n")
                 .arg(today));
    struct Case {
        const char* path;
    };
    for (const Case& c : {Case{"/tests.csv?limit=1000"}, Case{"/api/tests?limit=1000"}}) {
        SCOPED_TRACE(c.path);
        WebProcess web(db_.Directory());
        ASSERT_TRUE(web.Start(Args(db_.Info().connectionString) + QStringList{q("--idle-timeout"), q("600")}))
            << web.Stderr().constData();
        const QByteArray ask = "GET " + QByteArray(c.path) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        std::vector<std::unique_ptr<RawClient>> unread;
        for (int i = 0; i < 60; ++i) {
            unread.push_back(std::make_unique<RawClient>());
            ASSERT_TRUE(unread.back()->Connect(web.Port(), "127.0.0.1", false));
            ASSERT_TRUE(unread.back()->Send(ask.repeated(20)));
        }
        // Until each has its first answer coming, or its refusal.
        QElapsedTimer clock;
        clock.start();
        const auto answered = [&] {
            return std::all_of(unread.begin(), unread.end(), [](const auto& u) { return u->Waiting() > 0; });
        };
        while (!answered() && clock.elapsed() < 240000) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(answered());
        const qint64 resident = ResidentMb(web.Pid());
        std::printf("[ %s ] kelvane-web's resident memory with 60 clients that do not read: %lld MB\n", c.path,
                    static_cast<long long>(resident));
        EXPECT_LT(resident, 200);

        const QByteArray board = AskFrom(web.Port(), "127.0.0.2", "/api/stations");
        EXPECT_TRUE(board.startsWith("HTTP/1.1 200")) << board.left(300).constData();
        const QByteArray large = AskFrom(web.Port(), "127.0.0.2", c.path);
        EXPECT_TRUE(large.startsWith("HTTP/1.1 503")) << large.left(300).constData();
        EXPECT_TRUE(large.contains("\r\nRetry-After: ")) << large.left(300).constData();
    }
}

}  // namespace
