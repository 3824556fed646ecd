#include "web/site.h"

#include "common/datetime.h"
#include "web/board.h"
#include "web/output.h"
#include "web/pages.h"
#include "web/params.h"
#include "web/queries.h"

#include <QFile>
#include <QJsonDocument>
#include <QUrl>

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

Site::Site(QString dsn, QString user, QString password, QStringList readers)
    : dsn_(std::move(dsn)), user_(std::move(user)), password_(std::move(password)), readers_(std::move(readers)) {}

QUrlQuery Site::FormQuery(const QString& rawQuery) {
    QString q = rawQuery;
    return QUrlQuery(q.replace(QLatin1Char('+'), QStringLiteral("%20")));
}

QString Site::OpenDatabase() {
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

DbConnection* Site::database(QString* why) {
    if (db_.IsOpen() && !db_.Broken() && !db_.Stale()) return &db_;
    if (db_.IsOpen() && db_.Broken())
        lastError_ = QStringLiteral("the database does not answer: ") + db_.Broken().Text();
    if (!lastOpen_.isValid() || lastOpen_.hasExpired(kReopenMs)) {
        if (OpenDatabase().isEmpty()) return &db_;
    }
    *why = lastError_.isEmpty() ? QStringLiteral("the database is not open") : lastError_;
    return nullptr;
}

Reply Site::Answer(const QString& path, const QUrlQuery& query) {
    if (path == QLatin1String("/")) return {200, kHtml, BoardPage(), {}};
    if (path == QLatin1String("/api/stations")) return stations();
    if (path == QLatin1String("/tests")) return tests(query, QStringLiteral("html"));
    if (path == QLatin1String("/tests.csv")) return tests(query, QStringLiteral("csv"));
    if (path == QLatin1String("/api/tests")) return tests(query, QStringLiteral("json"));
    if (path == QLatin1String("/report")) return report(query, QStringLiteral("html"));
    if (path == QLatin1String("/report.csv")) return report(query, QStringLiteral("csv"));
    if (path == QLatin1String("/api/report")) return report(query, QStringLiteral("json"));
    if (path.startsWith(QLatin1String("/employee/")) && path.size() > 10)
        return tests(query, QStringLiteral("employee"), path.mid(10));
    if (path == QLatin1String("/static/style.css") || path == QLatin1String("/static/board.js")) {
        QFile file(QStringLiteral(":/web/pages/") + path.mid(8));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray type = path.endsWith(QLatin1String(".css")) ? "text/css; charset=utf-8"
                                                                          : "text/javascript; charset=utf-8";
            return {200, type, file.readAll(), {{"Cache-Control", "max-age=300"}}};
        }
    }
    const QString shape = path.startsWith(QLatin1String("/api/")) ? QStringLiteral("json")
                          : path.endsWith(QLatin1String(".csv"))  ? QStringLiteral("csv")
                                                                  : QStringLiteral("html");
    return ErrorReply(404, QStringLiteral("no page %1").arg(path.left(200)), shape);
}

Reply Site::stations() {
    Board board = ReadStationFiles(readers_, Now());
    QString why;
    if (DbConnection* db = database(&why)) {
        if (DbError e = AddTodaysTests(*db, board)) why = QStringLiteral("the database failed: ") + e.Text();
    }
    // The station files are shown whatever the database does.
    board.databaseError = why;
    return json(BoardJson(board));
}

Reply Site::tests(const QUrlQuery& query, const QString& shape, const QString& empId) {
    const bool employee = shape == QLatin1String("employee");
    const QString errorShape = employee ? QStringLiteral("html") : shape;
    const Parsed<TestFilter> f = ParseTestFilter(query, Now().date());
    if (!f.Ok()) return ErrorReply(400, f.error, errorShape);
    TestFilter filter = f.value;
    if (employee) {
        filter.empId = empId;
        filter.emp.clear();
        filter.station.clear();
        filter.passed.reset();
    }
    QString why;
    DbConnection* db = database(&why);
    if (!db) return ErrorReply(503, why, errorShape);
    const DbOutcome<TestPage> page = QueryTests(*db, filter);
    if (!page.Ok()) return ErrorReply(503, QStringLiteral("the database failed: ") + page.error.Text(), errorShape);
    if (shape == QLatin1String("json")) return json(TestsJson(page.value));
    if (shape == QLatin1String("csv")) return csv(TestsCsv(page.value), QStringLiteral("tests_") + rangeName(filter.range) + QStringLiteral(".csv"));
    if (employee) return {200, kHtml, EmployeePage(empId, filter, page.value), {}};
    return {200, kHtml, TestsPage(filter, page.value), {}};
}

Reply Site::report(const QUrlQuery& query, const QString& shape) {
    const Parsed<DayRange> range = ParseDayRange(query, Now().date());
    if (!range.Ok()) return ErrorReply(400, range.error, shape);
    QString why;
    DbConnection* db = database(&why);
    if (!db) return ErrorReply(503, why, shape);
    const DbOutcome<Report> r = reports_.Build(*db, range.value, Now().date());
    if (!r.Ok()) return ErrorReply(503, QStringLiteral("the database failed: ") + r.error.Text(), shape);
    if (shape == QLatin1String("json")) return json(ReportJson(r.value));
    if (shape == QLatin1String("csv")) return csv(ReportCsv(r.value), QStringLiteral("report_") + rangeName(range.value) + QStringLiteral(".csv"));
    return {200, kHtml, ReportPage(r.value), {}};
}

}  // namespace kelvane::web
