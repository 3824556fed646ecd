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
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <functional>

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
#include <functional>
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

using Headers = QList<QPair<QByteArray, QByteArray>>;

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

    QString Base() const { return base_; }

    // SIGTERM: whether it ended within ms, and with status 0.
    bool Terminate(int ms) {
        process_.terminate();
        return process_.waitForFinished(ms) && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }

    Answer Get(const QString& path, const QByteArray& login = {}) {
        Headers headers;
        if (!login.isEmpty()) headers.append({"Authorization", "Basic " + login.toBase64()});
        return Send("GET", path, headers);
    }

    // A request as sent, answered as it comes: a redirect is not followed.
    Answer Send(const QByteArray& method, const QString& path, const Headers& headers, const QByteArray& body = {}) {
        QNetworkAccessManager net;
        QElapsedTimer clock;
        clock.start();
        QNetworkReply* reply = Begin(net, method, path, headers, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        Answer a = Read(reply);
        a.ms = clock.elapsed();
        delete reply;
        return a;
    }

    // A request left under way, on a connection of net's.
    QNetworkReply* Begin(QNetworkAccessManager& net, const QByteArray& method, const QString& path, const Headers& headers,
                         const QByteArray& body = {}) {
        QNetworkRequest request(QUrl(base_ + path));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        for (const auto& [k, v] : headers) request.setRawHeader(k, v);
        QNetworkReply* reply = net.sendCustomRequest(request, method, body);
        // The test's own certificate is not one the system trusts.
        QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply] { reply->ignoreSslErrors(); });
        return reply;
    }

    static Answer Read(QNetworkReply* reply) {
        Answer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.body = reply->readAll();
        a.error = reply->error();
        for (const auto& [k, v] : reply->rawHeaderPairs()) a.headers.insert(k.toLower(), v);
        return a;
    }

    // kelvane-web run to its end, for the command lines it refuses.
    static int Run(const QStringList& args, QByteArray* out, QByteArray* err,
                   const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        QProcess p;
        p.setProcessEnvironment(env);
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

// The board as /api/stations gives it, asked again until it fits: the
// database is read apart from the board's answers, so what it does shows
// in a later answer. slowest: the longest any answer took.
QJsonObject WaitForBoard(WebProcess& web, const std::function<bool(const QJsonObject&)>& fits,
                         qint64* slowest = nullptr) {
    QElapsedTimer clock;
    clock.start();
    QJsonObject board;
    while (!clock.hasExpired(30000)) {
        const Answer a = web.Get(q("/api/stations"));
        if (slowest) *slowest = std::max(*slowest, a.ms);
        board = Json(a);
        if (a.status == 200 && fits(board)) return board;
        QThread::msleep(100);
    }
    ADD_FAILURE() << "the board never fit: " << QJsonDocument(board).toJson().constData();
    return board;
}

// The tests of the board's first station today; -1 without a station.
int TestsToday(const QJsonObject& board) {
    const QJsonArray stations = board[q("stations")].toArray();
    if (stations.isEmpty()) return -1;
    return stations.at(0).toObject()[q("today")].toObject()[q("tests")].toInt();
}

// One request on a connection of its own, from a loopback address of the
// test's choosing (Linux routes all of 127.0.0.0/8 to loopback), read as
// it comes.
class Client {
public:
    Client(quint16 port, const char* from, const QByteArray& target) : port_(port) {
        socket_.bind(QHostAddress(QString::fromLatin1(from)), 0);
        socket_.connectToHost(QHostAddress::LocalHost, port);
        if (!socket_.waitForConnected(5000)) return;
        socket_.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        socket_.waitForBytesWritten(5000);
    }
    // Whatever has come, waiting at most ms for more.
    const QByteArray& Got(int ms = 0) {
        if (socket_.bytesAvailable() > 0 || socket_.waitForReadyRead(ms)) got_ += socket_.readAll();
        return got_;
    }
    bool Answered() { return Got().contains("\r\n\r\n"); }
    // Whether kelvane-web has read all this connection sent: its end of the
    // connection holds no unread byte.
    bool Read() const {
        const QString local = QStringLiteral(":%1").arg(port_, 4, 16, QLatin1Char('0')).toUpper();
        const QString remote = QStringLiteral(":%1").arg(socket_.localPort(), 4, 16, QLatin1Char('0')).toUpper();
        QFile f(q("/proc/net/tcp"));
        if (!f.open(QIODevice::ReadOnly)) return false;
        f.readLine();  // the heading
        for (QByteArray line = f.readLine(); !line.isEmpty(); line = f.readLine()) {
            // sl local rem st tx_queue:rx_queue ...
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 5 || !QString::fromLatin1(fields[1]).endsWith(local) ||
                !QString::fromLatin1(fields[2]).endsWith(remote))
                continue;
            return fields[4].split(':').value(1).toLongLong(nullptr, 16) == 0;
        }
        return false;
    }
    void Leave() { socket_.abort(); }

private:
    quint16 port_;
    QTcpSocket socket_;
    QByteArray got_;
};

// Keeps the event loop running (requests under way go on) until done, or
// false after ms.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.hasExpired(ms)) return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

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
        // How guessing logins is stopped.
        {{q("--help")}, 0, "--login-failures N"},
        {{q("--help")}, 0, "--ban-time SECONDS"},
        {{q("--dsn=sqlite:x.db"), q("--login-failures"), q("0")}, 2, "--login-failures takes a number from 1 to 1000, not \"0\""},
        {{q("--dsn=sqlite:x.db"), q("--ban-time=soon")}, 2, "--ban-time takes a number from 1 to 604800, not \"soon\""},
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
    // Nothing has read the database before it serves: it is not named.
    const QByteArray said = QByteArray("kelvane-web: port ") + QByteArray::number(holder.serverPort()) +
                            " is in use by another program; this one ends\n";
    EXPECT_TRUE(err.endsWith(said)) << err.constData();
    EXPECT_FALSE(err.contains("database")) << err.constData();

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
    // Today's figures come with the time they were read.
    const QJsonObject board = WaitForBoard(web, [](const QJsonObject& b) { return b[q("figuresRead")].isString(); });
    EXPECT_GE(board[q("figuresAge")].toInt(-1), 0);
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
        {"a sign-in form in chunks", "POST /login HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
                                     "10\r\nname=a&password=\r\n"},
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
    const QJsonObject board =
        WaitForBoard(web, [](const QJsonObject& b) { return b[q("database")].toString().contains(q("does not exist")); });
    EXPECT_EQ(board[q("stations")].toArray().size(), 2);
    EXPECT_TRUE(board[q("figuresRead")].isNull());
    EXPECT_FALSE(QFile::exists(db_.Directory() + q("/gone.db")));  // not made empty
}

// The ranges read at start, the last month and year, stay kept whatever
// else is asked. A row changed in place (its days keep their count) is
// seen by a walk of its days only: a kept range still shows it as it was.
TEST_F(WebSite, TheRangesReadAtStartStayWhateverElseIsAsked) {
    const QDate today = QDate::currentDate(), day = today.addDays(-10);
    db_.Exec(QStringLiteral("INSERT INTO ESDResult (timedate, cardno, emp_id, emp_name, dept_id, stnNo, WS, LF, RF, result) "
                            "VALUES ('%1 07:00:00.000', '9', 'E9', 'Bo', 'PROD', 'ESD01', 'P', 'P', 'P', 'Pass')")
                 .arg(day.toString(Qt::ISODate)));
    WebProcess web(db_.Directory());
    ASSERT_TRUE(web.Start(Args(db_.Info().connectionString))) << web.Stderr().constData();
    auto failedThatDay = [&](const QString& path) {
        const Answer a = web.Get(path);
        EXPECT_EQ(a.status, 200) << a.body.constData();
        for (const QJsonValue d : Json(a)[q("days")].toArray())
            if (d[q("date")].toString() == day.toString(Qt::ISODate)) return d[q("failed")].toInt();
        return -1;
    };
    const QString month = q("/api/report"), year = q("/api/report?from=") + today.addDays(1 - 366).toString(Qt::ISODate);
    for (const QString& path : {month, year}) EXPECT_EQ(failedThatDay(path), 0) << qPrintable(path);
    for (int i = 1; i <= 4; ++i)
        ASSERT_EQ(web.Get(QStringLiteral("/api/report?from=2001-01-0%1&to=2001-01-0%1").arg(i)).status, 200);
    db_.Exec(q("UPDATE ESDResult SET result = 'Fail' WHERE emp_id = 'E9'"));
    for (const QString& path : {month, year}) EXPECT_EQ(failedThatDay(path), 0) << qPrintable(path);
    EXPECT_EQ(failedThatDay(q("/api/report?from=") + today.addDays(-40).toString(Qt::ISODate)), 1);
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
    // The board's own reading finds the server gone at its next turn.
    const QJsonObject board = WaitForBoard(web, [](const QJsonObject& b) { return b[q("database")].isString(); });
    EXPECT_EQ(board[q("stations")].toArray().size(), 1);
}

// A report the database holds up holds up nothing else: the test locks the
// employee table, which a report reads last and the board and the test log
// never, so the report waits; the board and a page of the test log are
// answered meanwhile on other connections, and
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
    // The test log has a lane of its own, which the held report does not hold.
    const Answer log = web.Get(q("/api/tests"));
    EXPECT_EQ(log.status, 200) << log.body.constData();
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

// Reports and test-log pages wait in a bounded queue while the database is
// held (the test locks the employee table, which a report reads last): one
// runs, a request beyond its address's share or beyond the queue is
// refused at once with 503 and Retry-After, and once the table is free
// every request taken is answered.
TEST(WebMariaDb, ReportsWaitInABoundedQueueWithAShareForEachAddress) {
    FreshDatabase db(Backend::MariaDb);
    ASSERT_TRUE(db.Error().isEmpty()) << qPrintable(db.Error());
    QTemporaryDir readers;
    WebProcess web(db.Directory());
    ASSERT_TRUE(web.Start({q("--dsn"), db.Info().connectionString, q("--reader"), readers.path()}))
        << web.Stderr().constData();
    ASSERT_EQ(web.Get(q("/api/report")).status, 200);  // after the reading at start

    struct Sender {
        const char* from;
        int requests;
    };
    struct Case {
        const char* what;
        QList<Sender> senders;
        int refused;
        const char* from;  // the address refused; any when null
        const char* says;
    };
    const Case cases[] = {
        // Four of an address wait behind the one that runs; another
        // address is not held to that share.
        {"an address's share", {{"127.0.0.1", 6}, {"127.0.0.2", 1}}, 1, "127.0.0.1",
         "reports and test-log pages of this address wait for it already"},
        // Sixteen wait behind the one that runs, none beyond its share.
        {"the queue",
         {{"127.0.0.1", 4}, {"127.0.0.2", 4}, {"127.0.0.3", 4}, {"127.0.0.4", 4}, {"127.0.0.5", 4}},
         3, nullptr, "reports and test-log pages wait for it already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db.Exec(q("LOCK TABLES employee WRITE"));
        std::vector<std::pair<const char*, std::unique_ptr<Client>>> clients;
        for (const Sender& sender : c.senders)
            for (int i = 0; i < sender.requests; ++i)
                clients.emplace_back(sender.from, std::make_unique<Client>(web.Port(), sender.from, "/api/report"));
        auto answered = [&] {
            return int(std::count_if(clients.begin(), clients.end(), [](auto& client) { return client.second->Answered(); }));
        };
        // A refusal comes only once the queue is full: by then every request is in.
        EXPECT_TRUE(WaitFor([&] { return answered() >= c.refused; }));
        EXPECT_EQ(answered(), c.refused);
        for (auto& [from, client] : clients) {
            if (!client->Answered()) continue;
            const QByteArray& got = client->Got();
            EXPECT_TRUE(got.startsWith("HTTP/1.1 503")) << got.constData();
            EXPECT_TRUE(got.contains("\r\nRetry-After: 10\r\n")) << got.constData();
            EXPECT_TRUE(got.contains(c.says)) << got.constData();
            if (c.from) {
                EXPECT_STREQ(from, c.from);
            }
        }
        db.Exec(q("UNLOCK TABLES"));
        EXPECT_TRUE(WaitFor([&] { return answered() == int(clients.size()); }, 60000));
        const auto served = std::count_if(clients.begin(), clients.end(),
                                          [](auto& client) { return client.second->Got().startsWith("HTTP/1.1 200"); });
        EXPECT_EQ(served, qsizetype(clients.size()) - c.refused);
    }
}

// A site database without the index on timedate (any not made by
// kelvane-db) is answered from the first request on.
TEST(WebMariaDb, WithoutTheTimeIndexEveryRequestIsAnsweredFromTheStart) {
    FreshDatabase db(Backend::MariaDb);
    ASSERT_TRUE(db.Error().isEmpty()) << qPrintable(db.Error());
    db.Exec(q("DROP INDEX ix_esdresult_timedate ON ESDResult"));
    QTemporaryDir readers;
    WebProcess web(db.Directory());
    ASSERT_TRUE(web.Start({q("--dsn"), db.Info().connectionString, q("--reader"), readers.path()}))
        << web.Stderr().constData();
    for (int round = 1; round <= 2; ++round) {
        for (const char* path : {"/api/tests", "/tests.csv", "/api/report", "/api/tests?from=2026-01-01&to=2026-12-31"}) {
            SCOPED_TRACE(std::to_string(round) + " " + path);
            const Answer a = web.Get(QString::fromLatin1(path));
            EXPECT_EQ(a.status, 200) << a.body.constData();
        }
    }
}

// kelvane-web on a MariaDB server of the test's own, which the test may
// freeze (SIGSTOP: it takes connections and answers nothing), and whose
// statements it may read in the server's general log.
class WebPrivateMariaDb : public ::testing::Test {
protected:
    void SetUp() override {
        StationRecord a;
        a.SetName(u"ESD01");
        a.lastTime = ToDays(QDateTime::currentDateTime());
        ASSERT_TRUE(SaveStationRecords(StationFilePath(readers_.path()), {{1, a}}));
        ASSERT_TRUE(server_.Start());
        server_.Configure(environment_);
        QFile pw(dir_.filePath(q("pw")));
        ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
        pw.write("kelvane\n");
    }
    QStringList Args() const {
        return {q("--dsn"), q("ESDs"), q("--userid"), q("kelvane"), q("--password-file"), dir_.filePath(q("pw")),
                q("--reader"), readers_.path()};
    }
    bool StartWeb(WebProcess& web) {
        web.SetEnvironment(environment_.Environment());
        return web.Start(Args());
    }
    // From here on the server writes every statement it is sent to Log().
    void BeginLog() {
        ASSERT_TRUE(server_.AsRoot(QStringLiteral("SET GLOBAL general_log_file = '%1'; SET GLOBAL general_log = 1;")
                                       .arg(dir_.filePath(q("statements.log")))));
    }
    QByteArray Log() const {
        QFile f(dir_.filePath(q("statements.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir_, readers_;
    PrivateMariaDb server_{dir_.filePath(q("m"))};
    ReaderProcess environment_;  // carries the server's ODBC files
};

// A server that hangs holds up no answer but its own, no start and no end:
// the board and the pages' files are answered at once, the board with the
// figures read last and their time; a program started meanwhile serves,
// and one whose port is taken ends at once; SIGTERM ends each in seconds,
// also with a statement under way.
TEST_F(WebPrivateMariaDb, AHungDatabaseHoldsUpNeitherTheBoardNorTheStartNorTheEnd) {
    // Below the board's own time-out with the database, and far below a report's.
    constexpr int kAtOnceMs = 3000;
    constexpr int kEndMs = 5000;
    const QString now = QDateTime::currentDateTime().toString(q("yyyy-MM-dd HH:mm:ss"));
    ASSERT_FALSE(server_.Admin().Execute(
        QStringLiteral("INSERT INTO ESDResult (timedate, cardno, emp_id, emp_name, dept_id, stnNo, WS, LF, RF, result) "
                       "VALUES ('%1', '1', 'E1', 'Ann', 'PROD', 'ESD01', 'P', 'P', 'P', 'Pass')").arg(now)));
    WebProcess web(dir_.path());
    ASSERT_TRUE(StartWeb(web)) << web.Stderr().constData();
    WaitForBoard(web, [](const QJsonObject& b) { return TestsToday(b) == 1; });
    ASSERT_TRUE(server_.Freeze());

    for (const char* path : {"/api/stations", "/", "/static/style.css"}) {
        SCOPED_TRACE(path);
        const Answer a = web.Get(QString::fromLatin1(path));
        EXPECT_EQ(a.status, 200);
        EXPECT_LT(a.ms, kAtOnceMs);
    }
    // Once the board's reading gives up, the board says why and keeps the
    // figures read before, with their time and age.
    qint64 slowest = 0;
    const QJsonObject stuck = WaitForBoard(web, [](const QJsonObject& b) { return b[q("database")].isString(); }, &slowest);
    EXPECT_LT(slowest, kAtOnceMs);
    EXPECT_EQ(TestsToday(stuck), 1);
    const QDateTime read = QDateTime::fromString(stuck[q("figuresRead")].toString(), Qt::ISODate);
    const QDateTime generated = QDateTime::fromString(stuck[q("generated")].toString(), Qt::ISODate);
    ASSERT_TRUE(read.isValid()) << QJsonDocument(stuck).toJson().constData();
    EXPECT_EQ(stuck[q("figuresAge")].toInt(-1), read.secsTo(generated));
    EXPECT_GT(read.secsTo(generated), 0);

    // Started meanwhile, it serves at once: the station files, and why
    // today's figures are missing.
    WebProcess second(dir_.path());
    ASSERT_TRUE(StartWeb(second)) << second.Stderr().constData();
    const Answer board = second.Get(q("/api/stations"));
    EXPECT_EQ(board.status, 200);
    EXPECT_LT(board.ms, kAtOnceMs);
    EXPECT_EQ(Json(board)[q("stations")].toArray().size(), 1);
    EXPECT_TRUE(Json(board)[q("figuresRead")].isNull());
    EXPECT_TRUE(Json(board)[q("database")].isString()) << board.body.constData();
    QByteArray out, err;
    EXPECT_EQ(WebProcess::Run(Args() + QStringList{q("--listen"), QStringLiteral("127.0.0.1:%1").arg(second.Port())}, &out,
                              &err, environment_.Environment()),
              3)
        << err.constData();

    // The first has a test-log page inside a statement when it is told to end.
    Client page(web.Port(), "127.0.0.1", "/api/tests");
    EXPECT_TRUE(WaitFor([&] { return page.Read(); }));
    EXPECT_TRUE(web.Terminate(kEndMs)) << web.Stderr().constData();
    EXPECT_TRUE(second.Terminate(kEndMs)) << second.Stderr().constData();
    EXPECT_TRUE(second.Stderr().contains("ends without waiting for the database")) << second.Stderr().constData();
}

// A request whose client has left before its turn is not run: the server
// is never sent its statements.
TEST_F(WebPrivateMariaDb, ARequestWhoseClientHasLeftIsNotRun) {
    WebProcess web(dir_.path());
    ASSERT_TRUE(StartWeb(web)) << web.Stderr().constData();
    ASSERT_EQ(web.Get(q("/api/report")).status, 200);  // after the reading at start
    ASSERT_NO_FATAL_FAILURE(BeginLog());
    ASSERT_FALSE(server_.Admin().Execute(q("LOCK TABLES ESDResult WRITE")));
    // The page runs and waits for the table; the pages asked after it wait their turn.
    Client first(web.Port(), "127.0.0.1", "/api/tests?from=2025-01-01&to=2025-01-01");
    ASSERT_TRUE(WaitFor([&] { return first.Read(); }));
    Client left(web.Port(), "127.0.0.1", "/api/tests?from=2025-02-02&to=2025-02-02");
    ASSERT_TRUE(WaitFor([&] { return left.Read(); }));
    left.Leave();
    Client last(web.Port(), "127.0.0.1", "/api/tests?from=2025-03-03&to=2025-03-03");
    ASSERT_TRUE(WaitFor([&] { return last.Read(); }));
    ASSERT_FALSE(server_.Admin().Execute(q("UNLOCK TABLES")));
    for (Client* c : {&first, &last}) {
        EXPECT_TRUE(WaitFor([&] { return c->Answered(); }, 30000));
        EXPECT_TRUE(c->Got().startsWith("HTTP/1.1 200")) << c->Got().constData();
    }
    const QByteArray log = Log();
    EXPECT_TRUE(log.contains("2025-03-03")) << log.right(4000).constData();
    EXPECT_FALSE(log.contains("2025-02-02")) << log.right(4000).constData();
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
        ASSERT_NO_FATAL_FAILURE(WriteUsers({}));
    }
    // The users file, its hash of the cost given (mkpasswd -R), else of mkpasswd's own.
    void WriteUsers(const QStringList& cost) {
        QProcess mkpasswd;
        mkpasswd.start(q("mkpasswd"), QStringList{q("-m"), q("yescrypt"), q("-s")} + cost);
        mkpasswd.write("s3cret\n");
        mkpasswd.closeWriteChannel();
        ASSERT_TRUE(mkpasswd.waitForFinished(60000));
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

QByteArray Form(const QList<QPair<const char*, QString>>& fields) {
    QByteArrayList pairs;
    for (const auto& [k, v] : fields) pairs << QByteArray(k) + '=' + QUrl::toPercentEncoding(v);
    return pairs.join('&');
}

const QByteArray kFormType = "application/x-www-form-urlencoded";

// The sign-in form sent as a browser on the site's own page sends it.
Answer SignIn(WebProcess& web, const QString& password, const QString& next = {}) {
    return web.Send("POST", q("/login"),
                    {{"Content-Type", kFormType}, {"Origin", web.Base().toLatin1()}, {"Sec-Fetch-Site", "same-origin"}},
                    Form({{"name", q("esd")}, {"password", password}, {"next", next}}));
}

// "__Host-kelvane=TOKEN" of an answer's Set-Cookie, for a Cookie header.
QByteArray CookieOf(const Answer& a) { return a.header("Set-Cookie").split(';').first().trimmed(); }

// The sign-out token of a page of the session's.
QByteArray SignOutToken(const Answer& page) {
    static const QRegularExpression token(q(R"re(name="csrf" value="([^"]+)")re"));
    return token.match(QString::fromUtf8(page.body)).captured(1).toLatin1();
}


// One request over TLS from another of this machine's addresses: to the
// server, another client.
QByteArray FromAddress(quint16 port, const QHostAddress& from, const QByteArray& request) {
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    if (!socket.bind(from)) return "cannot bind " + from.toString().toLatin1();
    socket.connectToHostEncrypted(q("127.0.0.1"), port);
    if (!socket.waitForEncrypted(10000)) return "no TLS: " + socket.errorString().toLatin1();
    socket.write(request);
    QByteArray got;
    while (!got.contains("\r\n") && socket.waitForReadyRead(10000)) got += socket.readAll();
    return got;
}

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

// Each failure of an address waits longer than the one before, and the Nth
// within the window bans it: whatever it sends is then refused at once, and
// the ban is logged once. Another address is served meanwhile; a success
// starts the count again; a ban ends.
TEST_F(WebTls, FailedLoginsWaitLongerEachTimeThenBanTheAddress) {
    const char* const kWrong = "Wrong name or password.";
    const char* const kBanned = "too many failed logins from 127.0.0.1; refused for another 1 minute";
    struct Step {
        const char* what;
        const char* path;
        QString login;  // name:password for Basic; "form:PASSWORD" on the sign-in form
        int status;
        qint64 atLeastMs = 0;
        const char* says = "";
    };
    struct Scenario {
        const char* what;
        int failures;
        QList<Step> steps;
        bool banned;
    };
    const Scenario scenarios[] = {
        {"four failures ban",
         4,
         {{"a failure", "/api/stations", q("esd:wrong1"), 401, 1000},
          {"the second, an unknown name", "/api/stations", q("nobody:s3cret"), 401, 2000},
          {"the third, on the sign-in form", "/login", q("form:wrong3"), 403, 4000, kWrong},
          {"the fourth: banned", "/api/stations", q("esd:wrong4"), 403, 0, kBanned},
          {"the right password", "/api/stations", q("esd:s3cret"), 403, 0, kBanned},
          {"the right password on the form", "/login", q("form:s3cret"), 403, 0, kBanned},
          {"the sign-in page", "/login", {}, 403, 0, kBanned},
          {"the style sheet", "/static/style.css", {}, 403, 0, kBanned}},
         true},
        {"a success starts the count again",
         3,
         {{"a failure", "/api/stations", q("esd:wrong1"), 401, 1000},
          {"the second", "/api/stations", q("esd:wrong2"), 401, 2000},
          {"the right password", "/api/stations", q("esd:s3cret"), 200},
          {"a failure", "/api/stations", q("esd:wrong3"), 401, 1000},
          {"the second, on the form", "/login", q("form:wrong4"), 403, 2000, kWrong},
          {"the right password, remembered", "/api/stations", q("esd:s3cret"), 200},
          {"on the form", "/login", q("form:s3cret"), 303}},
         false},
    };
    for (const Scenario& c : scenarios) {
        SCOPED_TRACE(c.what);
        WebProcess web(dir_.path());
        ASSERT_TRUE(web.Start(Args() + QStringList{q("--login-failures"), QString::number(c.failures), q("--ban-time=10")}))
            << web.Stderr().constData();
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.what);
            const Answer a = step.login.startsWith(q("form:")) ? SignIn(web, step.login.mid(5))
                                                                : web.Get(q(step.path), step.login.toUtf8());
            EXPECT_EQ(a.status, step.status) << a.body.constData();
            EXPECT_GE(a.ms, step.atLeastMs);
            EXPECT_TRUE(a.body.contains(step.says)) << a.body.constData();
        }
        const QByteArray ban = "kelvane-web: 127.0.0.1 banned for 10 s after 4 failed logins within 600 s\n";
        EXPECT_EQ(web.Stderr().count(ban), c.banned ? 1 : 0) << web.Stderr().constData();
        EXPECT_EQ(web.Stderr().count("banned"), c.banned ? 1 : 0) << web.Stderr().constData();
        if (!c.banned) continue;

        // Another client of the same machine is not the banned one.
        const QByteArray other = FromAddress(web.Port(), QHostAddress(q("127.0.0.2")),
                                             "GET /api/stations HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                                 QByteArray("esd:s3cret").toBase64() + "\r\n\r\n");
        EXPECT_TRUE(other.startsWith("HTTP/1.1 200")) << other.left(300).constData();
        // The ban ends, and with it the count: a failure is one again.
        EXPECT_TRUE(WaitFor([&] { return web.Get(q("/api/stations"), "esd:s3cret").status == 200; }, 60000));
        EXPECT_EQ(web.Get(q("/api/stations"), "esd:wrong5").status, 401);
        EXPECT_EQ(web.Stderr().count("banned"), 1) << web.Stderr().constData();
    }
}

// A person signs in on the sign-in page: a session cookie that the pages,
// the API and the CSV files take, each page with a sign-out button, which
// ends the session. Without a login, a page leads to the sign-in page; the
// API and the CSV files still ask scripts for Basic.
TEST_F(WebTls, SignInWithTheFormThenSignOut) {
    WebProcess web(dir_.path());
    ASSERT_TRUE(web.Start(Args())) << web.Stderr().constData();

    struct Anonymous {
        const char* path;
        Headers headers;
        int status;
        const char* location;  // for 303
        bool challenge;        // WWW-Authenticate: Basic
    };
    const Anonymous anonymous[] = {
        {"/", {}, 303, "/login?next=%2F", false},
        {"/tests?passed=true", {}, 303, "/login?next=%2Ftests%3Fpassed%3Dtrue", false},
        {"/employee/E 1", {}, 303, "/login?next=%2Femployee%2FE%25201", false},
        {"/api/stations", {}, 401, nullptr, true},
        {"/report.csv", {}, 401, nullptr, true},
        // The board's script: no dialog over the page, it goes to the sign-in page itself.
        {"/api/stations", {{"Sec-Fetch-Dest", "empty"}}, 401, nullptr, false},
        {"/api/stations", {{"Cookie", "__Host-kelvane=ended"}}, 401, nullptr, false},
        {"/login?next=%2Freport", {}, 200, nullptr, false},
        {"/static/style.css", {}, 200, nullptr, false},
    };
    for (const Anonymous& c : anonymous) {
        SCOPED_TRACE(c.path);
        const Answer a = web.Send("GET", q(c.path), c.headers);
        EXPECT_EQ(a.status, c.status) << a.body.constData();
        if (c.location) {
            EXPECT_EQ(a.header("Location"), c.location);
        }
        EXPECT_EQ(a.header("WWW-Authenticate").startsWith("Basic"), c.challenge);
    }
    const Answer form = web.Get(q("/login?next=%2Freport"));
    EXPECT_TRUE(form.body.contains("<input type=\"password\" name=\"password\"")) << form.body.constData();
    EXPECT_TRUE(form.body.contains("name=\"next\" value=\"/report\"")) << form.body.constData();

    // A wrong password: the form again, with why, after the delay.
    const Answer wrong = SignIn(web, q("wrong"), q("/report"));
    EXPECT_EQ(wrong.status, 403);
    EXPECT_GE(wrong.ms, 1000);
    EXPECT_TRUE(wrong.body.contains("Wrong name or password.")) << wrong.body.constData();
    EXPECT_TRUE(wrong.body.contains("name=\"next\" value=\"/report\"")) << wrong.body.constData();
    EXPECT_TRUE(wrong.header("Set-Cookie").isEmpty());

    const Answer in = SignIn(web, q("s3cret"), q("/tests?passed=true"));
    ASSERT_EQ(in.status, 303) << in.body.constData();
    EXPECT_EQ(in.header("Location"), "/tests?passed=true");
    const QByteArrayList attributes = in.header("Set-Cookie").split(';');
    static const QRegularExpression token(q("^__Host-kelvane=[A-Za-z0-9_-]{43}$"));  // 256 bits
    EXPECT_TRUE(token.match(QString::fromLatin1(attributes.first())).hasMatch()) << in.header("Set-Cookie").constData();
    for (const char* attribute : {"Secure", "HttpOnly", "SameSite=Strict", "Path=/", "Max-Age=43200"}) {
        SCOPED_TRACE(attribute);
        EXPECT_TRUE(std::any_of(attributes.begin(), attributes.end(),
                                [&](const QByteArray& a) { return a.trimmed() == attribute; }));
    }
    const QByteArray cookie = CookieOf(in);

    struct SignedIn {
        const char* path;
        int status;
        const char* has;
    };
    const SignedIn signedIn[] = {
        {"/", 200, "<form class=\"signout\" id=\"signout\" method=\"post\" action=\"/logout\"><span class=\"user\">esd</span>"},
        {"/tests", 200, "id=\"signout\""},
        {"/nothing", 404, "id=\"signout\""},
        {"/api/stations", 200, "\"stations\":["},
        {"/tests.csv", 200, ""},
        {"/login?next=%2Freport", 303, ""},  // signed in already: on to the page
    };
    for (const SignedIn& c : signedIn) {
        SCOPED_TRACE(c.path);
        const Answer a = web.Send("GET", q(c.path), {{"Cookie", cookie}});
        EXPECT_EQ(a.status, c.status) << a.body.constData();
        EXPECT_TRUE(a.body.contains(c.has)) << a.body.constData();
    }
    EXPECT_EQ(web.Send("GET", q("/login?next=%2Freport"), {{"Cookie", cookie}}).header("Location"), "/report");
    // A script's Basic login gets no button: it has no session to end.
    EXPECT_FALSE(web.Get(q("/"), "esd:s3cret").body.contains("signout"));

    // Only a place on this site is where the sign-in leads.
    struct Next {
        const char* next;
        const char* location;
    };
    QList<QByteArray> others;
    for (const Next& c : {Next{"//evil.example/x", "/"}, Next{"https://evil.example/", "/"}, Next{"/\\evil.example", "/"},
                          Next{"evil.example", "/"}, Next{"/tests\r\nSet-Cookie: x=1", "/"}, Next{"", "/"},
                          Next{"/report?from=2026-01-01&to=2026-01-31", "/report?from=2026-01-01&to=2026-01-31"}}) {
        SCOPED_TRACE(c.next);
        const Answer a = SignIn(web, q("s3cret"), QString::fromLatin1(c.next));
        EXPECT_EQ(a.status, 303);
        EXPECT_EQ(a.header("Location"), c.location);
        others << CookieOf(a);
    }

    // Sign-out: the button's form ends the session; the cookie is expired.
    const QByteArray signOut = SignOutToken(web.Send("GET", q("/"), {{"Cookie", cookie}}));
    ASSERT_FALSE(signOut.isEmpty());
    const Answer out = web.Send("POST", q("/logout"),
                                {{"Cookie", cookie}, {"Content-Type", kFormType}, {"Origin", web.Base().toLatin1()}},
                                Form({{"csrf", QString::fromLatin1(signOut)}}));
    EXPECT_EQ(out.status, 303);
    EXPECT_EQ(out.header("Location"), "/login");
    EXPECT_TRUE(out.header("Set-Cookie").startsWith("__Host-kelvane=;")) << out.header("Set-Cookie").constData();
    EXPECT_TRUE(out.header("Set-Cookie").contains("Max-Age=0")) << out.header("Set-Cookie").constData();
    // The old cookie is refused, as if the browser had kept it; the board's
    // script is not made to open the browser's dialog.
    const Answer api = web.Send("GET", q("/api/stations"), {{"Cookie", cookie}});
    EXPECT_EQ(api.status, 401);
    EXPECT_TRUE(api.header("WWW-Authenticate").isEmpty());
    const Answer page = web.Send("GET", q("/"), {{"Cookie", cookie}});
    EXPECT_EQ(page.status, 303);
    EXPECT_EQ(page.header("Location"), "/login?next=%2F");
    // The sessions of other sign-ins go on.
    EXPECT_EQ(web.Send("GET", q("/api/stations"), {{"Cookie", others.first()}}).status, 200);
}

// The sign-in and the sign-out change who is signed in: they are taken only
// from this site's own pages (what the browser says of where the form comes
// from), and the sign-out only with its session's token, which a page of
// another site cannot read.
TEST_F(WebTls, FormsOnlyFromTheSitesOwnPages) {
    WebProcess web(dir_.path());
    ASSERT_TRUE(web.Start(Args())) << web.Stderr().constData();
    const QByteArray own = web.Base().toLatin1();
    const QByteArray otherPort = "https://127.0.0.1:" + QByteArray::number(web.Port() == 443 ? 444 : 443);
    const QByteArray right = Form({{"name", q("esd")}, {"password", q("s3cret")}});

    struct Case {
        const char* what;
        Headers headers;
        int status;
    };
    const Case signIns[] = {
        {"another site's origin", {{"Origin", "https://evil.example"}}, 403},
        {"an origin of null", {{"Origin", "null"}}, 403},
        {"this host over plain HTTP", {{"Origin", "http://127.0.0.1:" + QByteArray::number(web.Port())}}, 403},
        {"this host on another port", {{"Origin", otherPort}}, 403},
        {"cross-site", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"same-site, another origin", {{"Sec-Fetch-Site", "same-site"}, {"Origin", "https://other.127.0.0.1"}}, 403},
        {"this site's page", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", own}}, 303},
        {"a page with no referrer", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "null"}}, 303},
        {"a script", {}, 303},
    };
    for (const Case& c : signIns) {
        SCOPED_TRACE(c.what);
        const Answer a = web.Send("POST", q("/login"), Headers{{"Content-Type", kFormType}} + c.headers, right);
        EXPECT_EQ(a.status, c.status) << a.body.constData();
        EXPECT_EQ(a.header("Set-Cookie").isEmpty(), c.status != 303);
    }
    EXPECT_EQ(web.Send("POST", q("/login"), {{"Content-Type", "text/plain"}, {"Origin", own}}, right).status, 415);

    const QByteArray cookie = CookieOf(SignIn(web, q("s3cret")));
    const QByteArray token = SignOutToken(web.Send("GET", q("/"), {{"Cookie", cookie}}));
    const QByteArray anotherToken = SignOutToken(web.Send("GET", q("/"), {{"Cookie", CookieOf(SignIn(web, q("s3cret")))}}));
    ASSERT_FALSE(token.isEmpty());
    ASSERT_NE(token, anotherToken);
    const Case signOuts[] = {
        {"another site's origin", {{"Origin", "https://evil.example"}}, 403},
        {"cross-site", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"no token", {{"Origin", own}}, 403},
        {"a wrong token", {{"Origin", own}}, 403},
        {"another session's token", {{"Origin", own}}, 403},
        {"this session's token from its page", {{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}}, 303},
    };
    for (const Case& c : signOuts) {
        SCOPED_TRACE(c.what);
        const QString what = QString::fromLatin1(c.what);
        const QByteArray sent = what == q("no token")              ? QByteArray()
                                : what == q("a wrong token")       ? QByteArray(token.size(), 'A')
                                : what.startsWith(q("another ses")) ? anotherToken
                                                                    : token;
        const Answer a = web.Send("POST", q("/logout"), Headers{{"Cookie", cookie}, {"Content-Type", kFormType}} + c.headers,
                                  sent.isEmpty() ? QByteArray() : "csrf=" + sent);
        EXPECT_EQ(a.status, c.status) << a.body.constData();
        // A refused sign-out leaves the session as it was.
        EXPECT_EQ(web.Send("GET", q("/api/stations"), {{"Cookie", cookie}}).status, c.status == 303 ? 401 : 200);
    }
}

// crypt() runs on a thread of its own, with a bounded queue: a signed-in
// person, by cookie or by a remembered Basic login, is answered while a
// flood of wrong logins is being hashed, and the logins beyond the queue
// are told to come back (503, Retry-After).
TEST_F(WebTls, ASignedInClientIsAnsweredWhileAFloodOfWrongLoginsIsHashed) {
    // A costlier hash than mkpasswd's own, as a site may choose, so that
    // the flood takes its time on any machine.
    ASSERT_NO_FATAL_FAILURE(WriteUsers({q("-R"), q("7")}));
    WebProcess web(dir_.path());
    ASSERT_TRUE(web.Start(Args() + QStringList{q("--login-failures=1000")})) << web.Stderr().constData();
    const QByteArray cookie = CookieOf(SignIn(web, q("s3cret")));
    ASSERT_FALSE(cookie.isEmpty());
    ASSERT_EQ(web.Get(q("/api/stations"), "esd:s3cret").status, 200);

    constexpr int kFlood = 40;
    std::vector<std::unique_ptr<QNetworkAccessManager>> nets;
    std::vector<std::unique_ptr<QNetworkReply>> flood;
    for (int i = 0; i < kFlood; ++i) {
        nets.push_back(std::make_unique<QNetworkAccessManager>());
        const QByteArray login = "esd:guess" + QByteArray::number(i);
        flood.emplace_back(web.Begin(*nets.back(), "GET", q("/api/stations"), {{"Authorization", "Basic " + login.toBase64()}}));
    }
    auto refused = [&] {
        return std::count_if(flood.begin(), flood.end(), [](const auto& r) {
            return r->isFinished() && r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 503;
        });
    };
    // The queue is full: the flood is being hashed.
    ASSERT_TRUE(WaitFor([&] { return refused() > 0; }, 60000)) << web.Stderr().constData();
    for (const auto& r : flood) {
        if (r->isFinished() && r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 503) {
            EXPECT_EQ(r->rawHeader("Retry-After"), "5");
        }
    }

    struct Case {
        const char* what;
        const char* path;
        Headers headers;
        int status;
    };
    const Case cases[] = {
        {"by cookie", "/api/stations", {{"Cookie", cookie}}, 200},
        {"by cookie, a page", "/", {{"Cookie", cookie}}, 200},
        {"by Basic, remembered", "/api/stations", {{"Authorization", "Basic " + QByteArray("esd:s3cret").toBase64()}}, 200},
        {"the sign-in page", "/login", {}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(web.Send("GET", q(c.path), c.headers).status, c.status);
    }
    // Answered while the queue was still being hashed: not all of it has failed yet.
    const qsizetype failedYet = web.Stderr().count("failed login as");
    EXPECT_LT(failedYet, kFlood - refused()) << web.Stderr().constData();
}


// A key that is not the certificate's is a settings error, said before
// anything is served; so is a file without a key.
TEST_F(WebTls, AKeyThatIsNotTheCertificatesIsASettingsError) {
    QProcess openssl;
    openssl.setWorkingDirectory(dir_.path());
    openssl.start(q("openssl"), {q("genpkey"), q("-algorithm"), q("RSA"), q("-pkeyopt"), q("rsa_keygen_bits:2048"),
                                 q("-out"), q("other.pem")});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().constData();
    struct Case {
        const char* key;
        const char* says;
    };
    for (const Case& c : {Case{"other.pem", "is not the key of the certificate in"}, Case{"cert.pem", "no PEM private key in"}}) {
        SCOPED_TRACE(c.key);
        QStringList args = Args();
        args.last() = dir_.filePath(QString::fromLatin1(c.key));
        QByteArray out, err;
        EXPECT_EQ(WebProcess::Run(args, &out, &err), 2);
        EXPECT_TRUE(err.contains(c.says)) << err.constData();
        EXPECT_TRUE(out.isEmpty()) << out.constData();
    }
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
        // From fifteen addresses, so that the report queue's share per
        // address lets their answers pile up.
        std::vector<std::unique_ptr<RawClient>> unread;
        for (int i = 0; i < 60; ++i) {
            const QByteArray from = "127.0.0." + QByteArray::number(10 + i % 15);
            unread.push_back(std::make_unique<RawClient>());
            ASSERT_TRUE(unread.back()->Connect(web.Port(), from.constData(), false));
            ASSERT_TRUE(unread.back()->Send(ask.repeated(20)));
        }
        // Until the answers they leave unread fill the budget: another
        // large answer is then refused.
        QByteArray large;
        QElapsedTimer clock;
        clock.start();
        do {
            large = AskFrom(web.Port(), "127.0.0.2", c.path);
        } while (!large.contains("too many answers wait") && clock.elapsed() < 180000);
        EXPECT_TRUE(large.startsWith("HTTP/1.1 503")) << large.left(300).constData();
        EXPECT_TRUE(large.contains("\r\nRetry-After: ")) << large.left(300).constData();
        const qint64 resident = ResidentMb(web.Pid());
        std::printf("[ %s ] kelvane-web's resident memory with 60 clients that do not read: %lld MB\n", c.path,
                    static_cast<long long>(resident));
        EXPECT_LT(resident, 200);
        const QByteArray board = AskFrom(web.Port(), "127.0.0.2", "/api/stations");
        EXPECT_TRUE(board.startsWith("HTTP/1.1 200")) << board.left(300).constData();
    }
}

}  // namespace
