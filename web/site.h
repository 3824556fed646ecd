#pragma once

#include "platform/database.h"
#include "web/queries.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrlQuery>

#include <QHostAddress>

#include <deque>
#include <functional>
#include <memory>

namespace kelvane::web {

struct Reply {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// How long each connection of the site's may wait for the database. The
// board's reading is given up soon, as the board shows what it has
// meanwhile; a year's report walks a year of rows on the server, which may
// take longer than a reader's look-up is allowed to.
inline constexpr int kBoardTimeoutMs = 4000;
inline constexpr int kReportTimeoutMs = 30000;

// A board request starts a reading of the database when the last one is
// older than this, and waits for it at most kBoardWaitMs: then it is
// answered with the last figures, and their time.
inline constexpr int kBoardFreshMs = 2000;
inline constexpr int kBoardWaitMs = 60;

// Reports, and test-log pages, wait for their thread in a queue each; when
// one holds this many, or one address has this many in it, a request is
// refused (503, Retry-After) rather than kept for minutes.
inline constexpr int kQueueLimit = 16;
inline constexpr int kQueuePerAddress = 4;
inline constexpr int kRetryAfterSeconds = 10;

// One connection of the site's, opened again after a failure, but at most
// every few seconds, so that a dead server does not hold every request for
// its time-out. Used on the thread that opened it only.
class SiteDatabase {
public:
    SiteDatabase(QString dsn, QString user, QString password, int timeoutMs);

    // Opens the database; a failure is kept as the reason of later answers.
    QString Open();
    // The open connection, or none and why.
    DbConnection* Get(QString* why);
    // Whether the server takes the index hint on this connection (see
    // TakesTimeIndexHint), learnt at each opening.
    bool Hint() const { return hint_; }

private:
    QString dsn_, user_, password_;
    DbConnection db_;
    QString lastError_;
    QElapsedTimer lastOpen_;
    bool hint_ = false;
};

// Who asked, as far as the site needs to know: the client's address, and
// whether it is still there to take the answer (set on this object's thread).
struct Caller {
    QHostAddress peer;
    std::shared_ptr<const bool> gone = std::make_shared<bool>(false);
    // The client's socket, or -1. The daemon does not watch a connection
    // whose answer is pending, so a client that left a queued request is
    // seen here before the request runs (only while gone is false: the
    // number may be another connection's after that).
    int socket = -1;
};

class ReportWorker;
class BoardWorker;
struct BoardReading;

// What the site answers for a path and its query, without sockets: the
// database, the readers' station files and the pages. The board, the pages'
// own files and refusals are answered at once; the database is read on
// threads of their own, each with its own connection: the board's figures
// apart from the board's answers, and reports and the test log, which may
// keep the database busy for seconds, one after the other from a queue each.
class Site : public QObject {
public:
    Site(QString dsn, QString user, QString password, QStringList readers);
    ~Site() override;

    // Starts the threads that read the database. Nothing before it waits
    // for the database, so that a program that cannot serve ends at once.
    void Start();
    // Ends the threads, waiting at most ms (negative: for ever) for a
    // statement under way; false when one is still inside one.
    bool Stop(int ms);

    // done is called once, on this object's thread: at once, or when the
    // answer is worked out.
    using Done = std::function<void(const Reply&)>;
    void Answer(const QString& path, const QUrlQuery& query, const Caller& caller, const Done& done);

    // A query as a browser sends it: "+" is a blank.
    static QUrlQuery FormQuery(const QString& rawQuery);

private:
    using Work = std::function<Reply(ReportWorker&)>;
    struct Job {
        Caller caller;
        QString shape;
        Work work;
        Done done;
    };

    void stations(const Done& done);
    Reply boardReply() const;
    void readBoard();
    void boardRead(const BoardReading& reading);
    void tests(const QUrlQuery& query, const QString& shape, const Caller& caller, const Done& done,
               const QString& empId = {});
    void report(const QUrlQuery& query, const QString& shape, const Caller& caller, const Done& done);
    // A thread with its own connection and its own queue, one job at a time.
    struct Lane {
        QThread thread;
        ReportWorker* worker = nullptr;  // lives on thread, deleted there when it ends
        std::deque<Job> queue;
        bool working = false;  // a job is on the thread
    };
    // work runs on the lane's thread when its turn comes; its reply goes to
    // done on this one.
    void enqueue(Lane& lane, const Caller& caller, const QString& shape, Work work, const Done& done);
    void dispatch(Lane& lane);

    QStringList readers_;
    bool started_ = false;

    QThread boardThread_;
    BoardWorker* board_;  // lives on boardThread_, deleted there when it ends
    std::shared_ptr<const BoardReading> figures_;  // the last reading that gave figures
    QString boardError_;  // why the last reading gave none
    bool boardRead_ = false;     // a reading has ended
    bool boardReading_ = false;  // one is under way
    QElapsedTimer boardReadAt_;  // since the last one ended
    QHash<quint64, Done> boardWaiting_;
    quint64 lastBoardWaiter_ = 0;

    // Reports, which may walk a year, and the test log's pages, which are
    // quick: a long report never holds a page of the log.
    Lane reports_, log_;
};

// Where a database failure leaves the request: 503 with the reason, as the
// kind of page that was asked for.
Reply ErrorReply(int status, const QString& reason, const QString& shape);

}  // namespace kelvane::web
