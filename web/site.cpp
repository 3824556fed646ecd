#include "web/site.h"

#include "common/datetime.h"
#include "web/board.h"
#include "web/output.h"
#include "web/pages.h"
#include "web/params.h"
#include "web/queries.h"

#include <QFile>
#include <QJsonDocument>
#include <QTimer>
#include <QUrl>

#include <cstdio>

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

SiteDatabase::SiteDatabase(QString dsn, QString user, QString password)
    : dsn_(std::move(dsn)), user_(std::move(user)), password_(std::move(password)) {}

QString SiteDatabase::Open() {
    lastOpen_.start();
    // An SQLite file that is not there would be made empty: it is missing.
    if (dsn_.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive) &&
        !QFile::exists(dsn_.mid(7).trimmed())) {
        lastError_ = QStringLiteral("the database file %1 does not exist").arg(dsn_.mid(7).trimmed());
        return lastError_;
    }
    const DbError e = db_.Open(dsn_, user_, password_);
    lastError_ = e ? QStringLiteral("the database cannot be opened: ") + e.Text() : QString();
    return lastError_;
}

DbConnection* SiteDatabase::Get(QString* why) {
    if (db_.IsOpen() && !db_.Broken() && !db_.Stale()) return &db_;
    if (db_.IsOpen() && db_.Broken())
        lastError_ = QStringLiteral("the database does not answer: ") + db_.Broken().Text();
    if (!lastOpen_.isValid() || lastOpen_.hasExpired(kReopenMs)) {
        if (Open().isEmpty()) return &db_;
    }
    *why = lastError_.isEmpty() ? QStringLiteral("the database is not open") : lastError_;
    return nullptr;
}

// The report thread's own: a connection opened on it, and the days of
// reports kept. A year of a busy site takes the server seconds to walk
// whatever the statements (one plain walk of a million rows alone takes
// more than half a second), so the ranges a person asks first, the last
// year and the default month, are read here at start and again each new
// day, before anybody waits for them.
class ReportWorker : public QObject {
public:
    ReportWorker(const QString& dsn, const QString& user, const QString& password) : db(dsn, user, password) {}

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
        QString why;
        DbConnection* connection = db.Get(&why);
        if (!connection) return;
        QElapsedTimer clock;
        clock.start();
        for (const int days : {kDefaultDays, kMaxDays})
            if (!reports.Build(*connection, {today.addDays(1 - days), today}, today).Ok()) return;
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

Site::Site(QString dsn, QString user, QString password, QStringList readers)
    : readers_(std::move(readers)), board_(dsn, user, password), worker_(new ReportWorker(dsn, user, password)) {
    thread_.setObjectName(QStringLiteral("reports"));
    worker_->moveToThread(&thread_);
    // Its connection is closed on its own thread, as QtSql requires.
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
    ReportWorker* w = worker_;
    QMetaObject::invokeMethod(w, [w] { w->Start(); }, Qt::QueuedConnection);
}

Site::~Site() {
    // A statement under way is waited for; the answers not yet sent are not.
    thread_.quit();
    thread_.wait();
}

QUrlQuery Site::FormQuery(const QString& rawQuery) {
    QString q = rawQuery;
    return QUrlQuery(q.replace(QLatin1Char('+'), QStringLiteral("%20")));
}

QString Site::OpenDatabase() { return board_.Open(); }

void Site::onReportThread(std::function<Reply(ReportWorker&)> job, const Done& done) {
    ReportWorker* w = worker_;
    // The site outlives the thread (its destructor waits for it), so the
    // reply always has where to go.
    QMetaObject::invokeMethod(
        w,
        [this, w, job = std::move(job), done] {
            Reply reply = job(*w);
            QMetaObject::invokeMethod(this, [done, reply = std::move(reply)] { done(reply); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void Site::Answer(const QString& path, const QUrlQuery& query, const Caller& /*caller*/, const Done& done) {
    if (path == QLatin1String("/")) return done({200, kHtml, BoardPage(), {}});
    if (path == QLatin1String("/api/stations")) return done(stations());
    if (path == QLatin1String("/status")) {
        QList<SiteStatusPage> sites;
        for (const QString& reader : readers_) sites << ReadStatusPage(reader);
        return done({200, kHtml, StatusPagesPage(sites, QDateTime::currentDateTime()), {}});
    }
    if (path == QLatin1String("/tests")) return tests(query, QStringLiteral("html"), done);
    if (path == QLatin1String("/tests.csv")) return tests(query, QStringLiteral("csv"), done);
    if (path == QLatin1String("/api/tests")) return tests(query, QStringLiteral("json"), done);
    if (path == QLatin1String("/report")) return report(query, QStringLiteral("html"), done);
    if (path == QLatin1String("/report.csv")) return report(query, QStringLiteral("csv"), done);
    if (path == QLatin1String("/api/report")) return report(query, QStringLiteral("json"), done);
    if (path.startsWith(QLatin1String("/employee/")) && path.size() > 10)
        return tests(query, QStringLiteral("employee"), done, path.mid(10));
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

Reply Site::stations() {
    Board board = ReadStationFiles(readers_, Now());
    QString why;
    if (DbConnection* db = board_.Get(&why)) {
        if (DbError e = AddTodaysTests(*db, board)) why = QStringLiteral("the database failed: ") + e.Text();
    }
    // The station files are shown whatever the database does.
    board.databaseError = why;
    return json(BoardJson(board));
}

void Site::tests(const QUrlQuery& query, const QString& shape, const Done& done, const QString& empId) {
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
    onReportThread(
        [filter, shape, errorShape, employee, empId](ReportWorker& w) -> Reply {
            QString why;
            DbConnection* db = w.db.Get(&why);
            if (!db) return ErrorReply(503, why, errorShape);
            const DbOutcome<TestPage> page = QueryTests(*db, filter);
            if (!page.Ok()) return ErrorReply(503, QStringLiteral("the database failed: ") + page.error.Text(), errorShape);
            if (shape == QLatin1String("json")) return json(TestsJson(page.value));
            if (shape == QLatin1String("csv"))
                return csv(TestsCsv(page.value), QStringLiteral("tests_") + rangeName(filter.range) + QStringLiteral(".csv"));
            if (employee) return {200, kHtml, EmployeePage(empId, filter, page.value), {}};
            return {200, kHtml, TestsPage(filter, page.value), {}};
        },
        done);
}

void Site::report(const QUrlQuery& query, const QString& shape, const Done& done) {
    const QDate today = Now().date();
    const Parsed<DayRange> range = ParseDayRange(query, today);
    if (!range.Ok()) return done(ErrorReply(400, range.error, shape));
    onReportThread(
        [range = range.value, shape, today](ReportWorker& w) -> Reply {
            QString why;
            DbConnection* db = w.db.Get(&why);
            if (!db) return ErrorReply(503, why, shape);
            const DbOutcome<Report> r = w.reports.Build(*db, range, today);
            if (!r.Ok()) return ErrorReply(503, QStringLiteral("the database failed: ") + r.error.Text(), shape);
            if (shape == QLatin1String("json")) return json(ReportJson(r.value));
            if (shape == QLatin1String("csv"))
                return csv(ReportCsv(r.value), QStringLiteral("report_") + rangeName(range) + QStringLiteral(".csv"));
            return {200, kHtml, ReportPage(r.value), {}};
        },
        done);
}

}  // namespace kelvane::web
