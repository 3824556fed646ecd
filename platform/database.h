#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QHash>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>

namespace kelvane {

// A failed database step: the driver's number and description.
struct [[nodiscard]] DbError {
    // What the failure says about the database: it could not be reached or
    // did not answer in time; it refused a value of the statement; other.
    enum class Cause { Other, Unreachable, Content };

    int number = 0;
    QString description;
    Cause cause = Cause::Other;

    bool IsError() const { return number != 0 || !description.isEmpty(); }
    explicit operator bool() const { return IsError(); }
    // "number: description", as the error logs show it.
    QString Text() const;

    // Errors our own code raises, numbered like the client library's.
    static DbError ItemNotFound(const QString& name);  // 3265
    static DbError InvalidUseOfNull(const QString& what);  // 94
    static DbError TypeMismatch(const QString& what);  // 13
    static DbError Overflow(const QString& what);  // 6
    static DbError NotOpen();  // 3704

    bool Unreachable() const { return cause == Cause::Unreachable; }
};

template <typename T>
struct [[nodiscard]] DbOutcome {
    T value{};
    DbError error;
    bool Ok() const { return !error.IsError(); }
};

// How a connection fares: once it has failed to answer, it stays broken
// (every use fails at once with that failure) until it is opened again, so
// that a hung server costs one time-out, not one per statement.
struct DbHealth {
    bool sqlite = false;
    DbError broken;
    bool stale = false;  // a statement failed for a reason a new session may not have
    QElapsedTimer answered;  // since the server last answered a statement
    QElapsedTimer failed;    // since a statement or the opening failed to reach the database

    void Break(const DbError& e) {
        broken = e;
        failed.start();
    }
};

// Rows of a forward-only, read-only query, walked one at a time.
class DbCursor {
public:
    DbCursor() = default;
    // While the cursor holds it, a connection's kept statement counts as taken.
    DbCursor(std::shared_ptr<QSqlQuery> query, std::shared_ptr<DbHealth> health);
    // A cursor let go of ends its statement: a result left half read would
    // hold the server's result set, or a lock on an SQLite file.
    ~DbCursor() { Close(); }
    DbCursor(DbCursor&& other) noexcept;
    DbCursor& operator=(DbCursor&& other) noexcept;
    DbCursor(const DbCursor&) = delete;
    DbCursor& operator=(const DbCursor&) = delete;

    bool IsOpen() const { return open_; }
    void Close();

    // Moves to the next row; false at the end, or on an error (set in error).
    bool Next(DbError* error = nullptr);
    // A column of the current row by name (not case-sensitive) or position.
    // A null column gives a null QVariant.
    DbOutcome<QVariant> Value(const QString& column) const;
    DbOutcome<QVariant> Value(int position) const;

private:
    std::shared_ptr<QSqlQuery> query_;
    QSqlRecord columns_;  // the columns' names, read once
    std::shared_ptr<DbHealth> health_;
    bool open_ = false;
    bool onRow_ = false;
};

using ColumnValues = QList<QPair<QString, QVariant>>;

// One database connection, opened by connection string or data source name.
// "sqlite:PATH" opens an SQLite file (relative paths from baseDirectory);
// anything else goes to the ODBC driver manager as the site wrote it.
// Every wait for the database (connect, login, each statement's reads and
// writes, a locked file) is bounded by the time-out.
class DbConnection {
public:
    DbConnection();
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    DbError Open(const QString& connectionString, const QString& user, const QString& password,
                 const QString& baseDirectory = {});
    void Close();
    bool IsOpen() const;
    // Open, not broken, and (for a server) answering: a cheap check that
    // costs no statement.
    bool Alive();
    // Open, not broken, and a statement answered within the last ms
    // milliseconds: as good as a check, and it costs nothing.
    bool AnsweredWithin(int ms) const;
    // The failure that broke the connection, if one did.
    const DbError& Broken() const { return health_->broken; }
    // A statement or the opening failed to reach the database within the
    // last ms milliseconds (a connection found dead by Alive() is not).
    bool FailedWithin(int ms) const {
        return health_->broken && health_->failed.isValid() && !health_->failed.hasExpired(ms);
    }
    // A statement failed for another reason than a value (a right, a table):
    // a session opened anew sees the database as it is now.
    bool Stale() const { return health_->stale; }
    // The text passed to the last Open; the dialect is read from it.
    const QString& ConnectionString() const { return connectionString_; }

    // By the engine that answered the opening, not by the connection's
    // name: the server's clock as a column of another statement (empty
    // when there is none to take: SQLite, an engine not known here), and
    // whether "column = ?" on a text key ignores case and trailing spaces,
    // as the usual collations of MySQL, MariaDB and SQL Server do.
    QString ServerClockColumn() const;
    bool KeysIgnoreCase() const;

    // Forward-only, read-only; every value from outside goes in params.
    DbError Query(const QString& sql, const QVariantList& params, DbCursor& cursor);
    DbError Execute(const QString& sql, const QVariantList& params = {});
    // A statement whose failure tells what the database lacks (an index, a
    // feature of another engine), not that the session went wrong: the
    // connection does not count as stale for it (a server that does not
    // answer still breaks it).
    DbError Probe(const QString& sql);
    // INSERT of the given columns.
    DbError AppendRow(const QString& table, const ColumnValues& columns);
    QStringList Tables() const;

    // What QODBC is handed for a site's connection text (tested on its own).
    static QString OdbcDatabaseName(const QString& connectionString, const QString& user,
                                    const QString& password);

    // Milliseconds any one wait for the database may take, for every
    // connection of the program without a time-out of its own (ODBC
    // drivers count whole seconds).
    static constexpr int kTimeoutMs = 3000;
    static void SetTimeoutMs(int ms);
    static int TimeoutMs();
    // This connection's own bound, from its next Open on (0: the program's):
    // a program may keep a connection that must not wait long beside one
    // that may.
    void SetConnectionTimeoutMs(int ms) { ownTimeoutMs_ = ms; }
    int ConnectionTimeoutMs() const { return ownTimeoutMs_ > 0 ? ownTimeoutMs_ : TimeoutMs(); }

private:
    // The statement prepared once per connection and kept, with the values
    // bound; a statement a cursor still walks is prepared afresh.
    DbError statement(const QString& sql, const QVariantList& params, std::shared_ptr<QSqlQuery>& query);
    DbError failed(const QSqlError& error);
    // SQLite: the schema as it is now, before a statement for all columns.
    void followSchema();

    enum class Engine { Other, Sqlite, MySql, SqlServer };
    static Engine engineNamed(const QSqlDatabase& db);

    QHash<QString, std::shared_ptr<QSqlQuery>> prepared_;
    Engine engine_ = Engine::Other;
    qint64 schemaVersion_ = -1;
    QString name_;
    QString connectionString_;
    int ownTimeoutMs_ = 0;
    bool probing_ = false;
    std::shared_ptr<DbHealth> health_ = std::make_shared<DbHealth>();
};

// The cause of a driver's failure, by its native code.
DbError::Cause CauseOf(const QSqlError& error, bool sqlite);

DbError ErrorOf(const QSqlError& error);

// The connection text with any password replaced by "***", for messages.
QString RedactConnectionString(const QString& connectionString);

}  // namespace kelvane
