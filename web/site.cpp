#include "web/site.h"

#include "common/datetime.h"
#include "web/board.h"
#include "web/output.h"
#include "web/pages.h"
#include "web/params.h"
#include "web/queries.h"
#include "web/rules.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>
#include <QUrl>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kelvane::web {
namespace {

// A database that failed is tried again at most this often, so that a dead
// server does not hold every request for its time-out.
constexpr int kReopenMs = 5000;

const QByteArray kJson = "application/json";
const QByteArray kHtml = "text/html; charset=utf-8";
const QByteArray kCsv = "text/csv; charset=utf-8";

Reply json(const QJsonObject& object) { return {200, kJson, QJsonDocument(object).toJson(QJsonDocument::Compact), {}}; }

Reply csv(const QByteArray& body, const QString& name) {
    return {200, kCsv, body, {{"Content-Disposition", "attachment; filename=\"" + name.toLatin1() + '"'}}};
}

QString rangeName(const DayRange& r) {
    return r.from.toString(Qt::ISODate) + QLatin1Char('_') + r.to.toString(Qt::ISODate);
}

}  // namespace

Reply ErrorReply(int status, const QString& reason, const QString& shape) {
    const QString line = reason.simplified();
    if (shape == QLatin1String("json"))
        return {status, kJson, QJsonDocument(QJsonObject{{QStringLiteral("error"), line}}).toJson(QJsonDocument::Compact), {}};
    if (shape == QLatin1String("csv")) return {status, "text/plain; charset=utf-8", line.toUtf8() + '\n', {}};
    return {status, kHtml, ErrorPage(status, line), {}};
}

SiteDatabase::SiteDatabase(QString dsn, QString user, QString password, int timeoutMs)
    : dsn_(std::move(dsn)), user_(std::move(user)), password_(std::move(password)) {
    db_.SetConnectionTimeoutMs(timeoutMs);
}

QString SiteDatabase::Open() {
    lastOpen_.start();
    hint_ = false;
    // An SQLite file that is not there would be made empty: it is missing.
    if (dsn_.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive) &&
        !QFile::exists(dsn_.mid(7).trimmed())) {
        lastError_ = QStringLiteral("the database file %1 does not exist").arg(dsn_.mid(7).trimmed());
        return lastError_;
    }
    const DbError e = db_.Open(dsn_, user_, password_);
    lastError_ = e ? QStringLiteral("the database cannot be opened: ") + e.Text() : QString();
    if (!e) hint_ = TakesTimeIndexHint(db_);
    return lastError_;
}

DbConnection* SiteDatabase::Get(QString* why) {
    if (db_.IsOpen() && !db_.Broken() && !db_.Stale()) return &db_;
    if (db_.IsOpen() && db_.Broken())
        lastError_ = QStringLiteral("the database does not answer: ") + db_.Broken().Text();
    // A session the server answered but that failed a statement is opened
    // anew at once: the server is there, and the statement's failure was
    // its request's answer.
    const bool answering = db_.IsOpen() && !db_.Broken();
    if (answering || !lastOpen_.isValid() || lastOpen_.hasExpired(kReopenMs)) {
        if (Open().isEmpty()) return &db_;
    }
    *why = lastError_.isEmpty() ? QStringLiteral("the database is not open") : lastError_;
    return nullptr;
}

// A lane's own: a connection opened on its thread and, on the reports'
// lane, the days of reports kept (the test log's lane keeps none). A year of a busy site takes the server seconds to walk
// whatever the statements (one plain walk of a million rows alone takes
// more than half a second), so the ranges a person asks first, the last
// year and the default month, are read here at start and again each new
// day, before anybody waits for them, and kept whatever else is asked.
class ReportWorker : public QObject {
public:
    ReportWorker(const QString& dsn, const QString& user, const QString& password)
        : db(dsn, user, password, kReportTimeoutMs) {}

    // On the thread: opens the connection, reads the ranges, and looks for a
    // new day every minute (a failed reading is tried again then too).
    void Start() {
        db.Open();
        Warm();
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &ReportWorker::Warm);
        timer->start(kWarmCheckMs);
    }

    void Warm() {
        const QDate today = Now().date();
        if (warmed_ == today) return;
        QList<DayRange> ranges;
        for (const int days : {kDefaultDays, kMaxDays}) ranges << DayRange{today.addDays(1 - days), today};
        reports.Pin(ranges, today);
        QString why;
        DbConnection* connection = db.Get(&why);
        if (!connection) return;
        QElapsedTimer clock;
        clock.start();
        for (const DayRange& range : ranges)
            if (!reports.Build(*connection, range, today, db.Hint()).Ok()) return;
        warmed_ = today;
        std::fprintf(stderr, "kelvane-web: the reports of the last %d and %d days are read (%.1f s)\n", kDefaultDays,
                     kMaxDays, double(clock.elapsed()) / 1000);
        std::fflush(stderr);
    }

    SiteDatabase db;
    ReportCache reports;

private:
    static constexpr int kWarmCheckMs = 60000;
    QDate warmed_;
};

// What the board's thread read: today's figures, or why there are none.
struct BoardReading {
    QDateTime at;  // when the statements were sent
    QString error;
    TodaysTests today;
};

// The board thread's own connection, given up soon (kBoardTimeoutMs): a
// reading that hangs holds no answer, only the next reading.
class BoardWorker : public QObject {
public:
    BoardWorker(const QString& dsn, const QString& user, const QString& password)
        : db(dsn, user, password, kBoardTimeoutMs) {}

    BoardReading Read() {
        BoardReading r;
        r.at = Now();
        DbConnection* connection = db.Get(&r.error);
        if (!connection) return r;
        const DbOutcome<TodaysTests> today = ReadTodaysTests(*connection, r.at.date());
        if (today.Ok()) r.today = today.value;
        else r.error = QStringLiteral("the database failed: ") + today.error.Text();
        return r;
    }

    SiteDatabase db;
};

Site::Site(QString dsn, QString user, QString password, QStringList readers)
    : readers_(std::move(readers)),
      board_(new BoardWorker(dsn, user, password)) {
    boardThread_.setObjectName(QStringLiteral("board"));
    board_->moveToThread(&boardThread_);
    // Their connections are closed on their own threads, as QtSql requires.
    connect(&boardThread_, &QThread::finished, board_, &QObject::deleteLater);
    for (auto [lane, name] : {std::pair{&reports_, "reports"}, std::pair{&log_, "test log"}}) {
        lane->worker = new ReportWorker(dsn, user, password);
        lane->thread.setObjectName(QString::fromLatin1(name));
        lane->worker->moveToThread(&lane->thread);
        connect(&lane->thread, &QThread::finished, lane->worker, &QObject::deleteLater);
    }
}

Site::~Site() {
    // A statement under way is waited for; the answers not yet sent are not.
    Stop(-1);
    // Workers of threads never started were never deleted there.
    if (!started_) {
        delete board_;
        delete reports_.worker;
        delete log_.worker;
    }
}

void Site::Start() {
    if (started_) return;
    started_ = true;
    boardThread_.start();
    reports_.thread.start();
    log_.thread.start();
    // Only the reports' lane reads the ranges asked first; the log's opens.
    ReportWorker* w = reports_.worker;
    QMetaObject::invokeMethod(w, [w] { w->Start(); }, Qt::QueuedConnection);
    ReportWorker* l = log_.worker;
    QMetaObject::invokeMethod(l, [l] { l->db.Open(); }, Qt::QueuedConnection);
    readBoard();
    dispatch(reports_);
    dispatch(log_);
}

bool Site::Stop(int ms) {
    const QDeadlineTimer deadline(ms);
    boardThread_.quit();
    reports_.thread.quit();
    log_.thread.quit();
    const bool board = boardThread_.wait(deadline);
    const bool reports = reports_.thread.wait(deadline);
    return log_.thread.wait(deadline) && reports && board;
}

QUrlQuery Site::FormQuery(const QString& rawQuery) {
    QString q = rawQuery;
    return QUrlQuery(q.replace(QLatin1Char('+'), QStringLiteral("%20")));
}

namespace {

// Whether the client of a queued request has left: the daemon says so once
// it has seen it; before, its socket has been closed or shut for writing.
bool clientGone(const Caller& caller) {
    if (*caller.gone) return true;
    if (caller.socket < 0) return false;
    pollfd p{caller.socket, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

Reply busy(const QString& why, const QString& shape) {
    Reply reply = ErrorReply(503, why, shape);
    reply.headers.append({"Retry-After", QByteArray::number(kRetryAfterSeconds)});
    return reply;
}

}  // namespace

void Site::enqueue(Lane& lane, const Caller& caller, const QString& shape, Work work, const Done& done) {
    // Requests whose clients have left take no place; their connections
    // are let go with an answer nobody reads.
    std::deque<Job> left;
    for (auto it = lane.queue.begin(); it != lane.queue.end();) {
        if (clientGone(it->caller)) {
            left.push_back(std::move(*it));
            it = lane.queue.erase(it);
        } else {
            ++it;
        }
    }
    for (const Job& job : left)
        job.done(ErrorReply(503, QStringLiteral("the client has closed the connection"), job.shape));

    const auto mine = std::count_if(lane.queue.cbegin(), lane.queue.cend(),
                                    [&](const Job& job) { return job.caller.peer == caller.peer; });
    if (mine >= kQueuePerAddress)
        return done(busy(QStringLiteral("the database is busy: %1 reports and test-log pages of this address "
                                        "wait for it already").arg(mine), shape));
    if (qsizetype(lane.queue.size()) >= kQueueLimit)
        return done(busy(QStringLiteral("the database is busy: %1 reports and test-log pages wait for it already")
                             .arg(lane.queue.size()), shape));
    lane.queue.push_back({caller, shape, std::move(work), done});
    dispatch(lane);
}

void Site::dispatch(Lane& lane) {
    // A gone client's answer may bring a request that is handed over meanwhile.
    while (started_ && !lane.working && !lane.queue.empty()) {
        Job job = std::move(lane.queue.front());
        lane.queue.pop_front();
        // A report nobody waits for any more would hold the ones after it
        // for as long as it takes.
        if (clientGone(job.caller)) {
            job.done(ErrorReply(503, QStringLiteral("the client has closed the connection"), job.shape));
            continue;
        }
        lane.working = true;
        ReportWorker* w = lane.worker;
        // The site outlives the thread (it is stopped before the site goes,
        // or the program ends without either), so the reply always has
        // where to go.
        QMetaObject::invokeMethod(
            w,
            [this, &lane, w, work = std::move(job.work), done = std::move(job.done)] {
                Reply reply = work(*w);
                QMetaObject::invokeMethod(
                    this,
                    [this, &lane, done, reply = std::move(reply)] {
                        lane.working = false;
                        done(reply);
                        dispatch(lane);
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        return;
    }
}

void Site::Answer(const QString& path, const QUrlQuery& query, const Caller& caller, const Done& done) {
    if (path == QLatin1String("/")) return done({200, kHtml, BoardPage(), {}});
    if (path == QLatin1String("/api/stations")) return stations(done);
    if (path == QLatin1String("/status")) {
        QList<SiteStatusPage> sites;
        for (const QString& reader : readers_) sites << ReadStatusPage(reader);
        return done({200, kHtml, StatusPagesPage(sites, QDateTime::currentDateTime()), {}});
    }
    if (path == QLatin1String("/tests")) return tests(query, QStringLiteral("html"), caller, done);
    if (path == QLatin1String("/tests.csv")) return tests(query, QStringLiteral("csv"), caller, done);
    if (path == QLatin1String("/api/tests")) return tests(query, QStringLiteral("json"), caller, done);
    if (path == QLatin1String("/report")) return report(query, QStringLiteral("html"), caller, done);
    if (path == QLatin1String("/report.csv")) return report(query, QStringLiteral("csv"), caller, done);
    if (path == QLatin1String("/api/report")) return report(query, QStringLiteral("json"), caller, done);
    if (path.startsWith(QLatin1String("/employee/")) && path.size() > 10)
        return tests(query, QStringLiteral("employee"), caller, done, path.mid(10));
    if (path == QLatin1String("/static/style.css") || path == QLatin1String("/static/board.js")) {
        QFile file(QStringLiteral(":/web/pages/") + path.mid(8));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray type = path.endsWith(QLatin1String(".css")) ? "text/css; charset=utf-8"
                                                                          : "text/javascript; charset=utf-8";
            return done({200, type, file.readAll(), {{"Cache-Control", "max-age=300"}}});
        }
    }
    const QString shape = path.startsWith(QLatin1String("/api/")) ? QStringLiteral("json")
                          : path.endsWith(QLatin1String(".csv"))  ? QStringLiteral("csv")
                                                                  : QStringLiteral("html");
    done(ErrorReply(404, QStringLiteral("no page %1").arg(path.left(200)), shape));
}

void Site::stations(const Done& done) {
    if (!boardReading_ && (!boardRead_ || boardReadAt_.hasExpired(kBoardFreshMs))) readBoard();
    if (!boardReading_) return done(boardReply());
    // A reading under way is waited for a moment: on a database that
    // answers, the figures are of now.
    const quint64 id = ++lastBoardWaiter_;
    boardWaiting_.insert(id, done);
    QTimer::singleShot(kBoardWaitMs, this, [this, id] {
        if (const Done waiting = boardWaiting_.take(id)) waiting(boardReply());
    });
}

void Site::readBoard() {
    if (!started_ || boardReading_) return;
    boardReading_ = true;
    BoardWorker* b = board_;
    QMetaObject::invokeMethod(
        b,
        [this, b] {
            const BoardReading reading = b->Read();
            QMetaObject::invokeMethod(this, [this, reading] { boardRead(reading); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void Site::boardRead(const BoardReading& reading) {
    const bool failedBefore = boardRead_ && !boardError_.isEmpty();
    boardReading_ = false;
    boardRead_ = true;
    boardReadAt_.start();
    boardError_ = reading.error;
    if (reading.error.isEmpty()) figures_ = std::make_shared<const BoardReading>(reading);
    // The journal hears when the database stops answering and when it
    // answers again, not at every reading.
    if (!reading.error.isEmpty() && !failedBefore)
        std::fprintf(stderr, "kelvane-web: %s; the board shows the station files and the last figures, and the "
                             "database is tried again\n", qPrintable(RedactConnectionString(reading.error)));
    else if (reading.error.isEmpty() && failedBefore)
        std::fprintf(stderr, "kelvane-web: the database answers again\n");
    std::fflush(stderr);
    const QHash<quint64, Done> waiting = std::exchange(boardWaiting_, {});
    for (const Done& done : waiting) done(boardReply());
}

Reply Site::boardReply() const {
    // The station files are read at once (they are local) and shown
    // whatever the database does; its figures are the last it gave.
    Board board = ReadStationFiles(readers_, Now());
    if (figures_ && figures_->today.day == board.generated.date()) {
        ApplyTodaysTests(figures_->today, board);
        board.figuresRead = figures_->at;
    }
    board.databaseError = boardError_;
    if (!boardRead_) board.databaseError = QStringLiteral("the database has not answered yet");
    return json(BoardJson(board));
}

void Site::tests(const QUrlQuery& query, const QString& shape, const Caller& caller, const Done& done,
                 const QString& empId) {
    const bool employee = shape == QLatin1String("employee");
    const QString errorShape = employee ? QStringLiteral("html") : shape;
    const Parsed<TestFilter> f = ParseTestFilter(query, Now().date());
    if (!f.Ok()) return done(ErrorReply(400, f.error, errorShape));
    TestFilter filter = f.value;
    if (employee) {
        filter.empId = empId;
        filter.emp.clear();
        filter.station.clear();
        filter.passed.reset();
    }
    enqueue(
        log_, caller, errorShape,
        [filter, shape, errorShape, employee, empId](ReportWorker& w) -> Reply {
            QString why;
            DbConnection* db = w.db.Get(&why);
            if (!db) return ErrorReply(503, why, errorShape);
            const DbOutcome<TestPage> page = QueryTests(*db, filter, w.db.Hint());
            if (!page.Ok()) return ErrorReply(503, QStringLiteral("the database failed: ") + page.error.Text(), errorShape);
            if (shape == QLatin1String("json")) return json(TestsJson(page.value));
            if (shape == QLatin1String("csv"))
                return csv(TestsCsv(page.value), QStringLiteral("tests_") + rangeName(filter.range) + QStringLiteral(".csv"));
            if (employee) return {200, kHtml, EmployeePage(empId, filter, page.value), {}};
            return {200, kHtml, TestsPage(filter, page.value), {}};
        },
        done);
}

void Site::report(const QUrlQuery& query, const QString& shape, const Caller& caller, const Done& done) {
    const QDate today = Now().date();
    const Parsed<DayRange> range = ParseDayRange(query, today);
    if (!range.Ok()) return done(ErrorReply(400, range.error, shape));
    enqueue(
        reports_, caller, shape,
        [range = range.value, shape, today](ReportWorker& w) -> Reply {
            QString why;
            DbConnection* db = w.db.Get(&why);
            if (!db) return ErrorReply(503, why, shape);
            const DbOutcome<Report> r = w.reports.Build(*db, range, today, w.db.Hint());
            if (!r.Ok()) return ErrorReply(503, QStringLiteral("the database failed: ") + r.error.Text(), shape);
            if (shape == QLatin1String("json")) return json(ReportJson(r.value));
            if (shape == QLatin1String("csv"))
                return csv(ReportCsv(r.value), QStringLiteral("report_") + rangeName(range) + QStringLiteral(".csv"));
            return {200, kHtml, ReportPage(r.value), {}};
        },
        done);
}

}  // namespace kelvane::web
