#pragma once

#include "platform/database.h"
#include "web/queries.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

namespace kelvane::web {

struct Reply {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// What the site answers for a path and its query, without sockets: the
// database, the readers' station files and the pages.
class Site {
public:
    Site(QString dsn, QString user, QString password, QStringList readers);

    // Opens the database; a failure is kept as the reason of later answers
    // and the opening is tried again when a page needs it.
    QString OpenDatabase();
    Reply Answer(const QString& path, const QUrlQuery& query);

    // A query as a browser sends it: "+" is a blank.
    static QUrlQuery FormQuery(const QString& rawQuery);

private:
    DbConnection* database(QString* why);
    Reply stations();
    Reply tests(const QUrlQuery& query, const QString& shape, const QString& empId = {});
    Reply report(const QUrlQuery& query, const QString& shape);

    QString dsn_, user_, password_;
    QStringList readers_;
    DbConnection db_;
    ReportCache reports_;
    QString lastError_;
    QElapsedTimer lastOpen_;
};

// Where a database failure leaves the request: 503 with the reason, as the
// kind of page that was asked for.
Reply ErrorReply(int status, const QString& reason, const QString& shape);

}  // namespace kelvane::web
