#pragma once

#include "platform/database.h"
#include "web/queries.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrlQuery>

#include <QHostAddress>

#include <functional>
#include <memory>

namespace kelvane::web {

struct Reply {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// One connection of the site's, opened again after a failure, but at most
// every few seconds, so that a dead server does not hold every request for
// its time-out. Used on the thread that opened it only.
class SiteDatabase {
public:
    SiteDatabase(QString dsn, QString user, QString password);

    // Opens the database; a failure is kept as the reason of later answers.
    QString Open();
    // The open connection, or none and why.
    DbConnection* Get(QString* why);

private:
    QString dsn_, user_, password_;
    DbConnection db_;
    QString lastError_;
    QElapsedTimer lastOpen_;
};

// Who asked, as far as the site needs to know: the client's address, and
// whether it is still there to take the answer (set on this object's thread).
struct Caller {
    QHostAddress peer;
    std::shared_ptr<const bool> gone = std::make_shared<bool>(false);
};

class ReportWorker;

// What the site answers for a path and its query, without sockets: the
// database, the readers' station files and the pages. The board, the pages'
// own files and refusals are answered at once; reports and the test log,
// which may keep the database busy for seconds, are worked out on a thread
// of their own with its own connection, and answered when they are done.
class Site : public QObject {
public:
    Site(QString dsn, QString user, QString password, QStringList readers);
    ~Site() override;

    // Opens the board's connection (the report thread opens its own); the
    // reason it failed, or nothing.
    QString OpenDatabase();

    // done is called once, on this object's thread: at once, or when the
    // report thread has the answer.
    using Done = std::function<void(const Reply&)>;
    void Answer(const QString& path, const QUrlQuery& query, const Caller& caller, const Done& done);

    // A query as a browser sends it: "+" is a blank.
    static QUrlQuery FormQuery(const QString& rawQuery);

private:
    Reply stations();
    void tests(const QUrlQuery& query, const QString& shape, const Done& done, const QString& empId = {});
    void report(const QUrlQuery& query, const QString& shape, const Done& done);
    // job runs on the report thread; its reply goes to done on this one.
    void onReportThread(std::function<Reply(ReportWorker&)> job, const Done& done);

    QStringList readers_;
    SiteDatabase board_;
    QThread thread_;
    ReportWorker* worker_;  // lives on thread_, deleted there when it ends
};

// Where a database failure leaves the request: 503 with the reason, as the
// kind of page that was asked for.
Reply ErrorReply(int status, const QString& reason, const QString& shape);

}  // namespace kelvane::web
