#pragma once

#include <QList>
#include <QPair>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>

namespace kelvane {

// A failed database step: the driver's number and description.
struct DbError {
    int number = 0;
    QString description;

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
};

template <typename T>
struct DbOutcome {
    T value{};
    DbError error;
    bool Ok() const { return !error.IsError(); }
};

// Rows of a forward-only, read-only query, walked one at a time.
class DbCursor {
public:
    DbCursor() = default;
    explicit DbCursor(QSqlQuery query) : query_(std::move(query)), open_(true) {}

    bool IsOpen() const { return open_; }
    void Close();

    // Moves to the next row; false at the end, or on an error (set in error).
    bool Next(DbError* error = nullptr);
    // A column of the current row by name (not case-sensitive) or position.
    // A null column gives a null QVariant.
    DbOutcome<QVariant> Value(const QString& column) const;
    DbOutcome<QVariant> Value(int position) const;

private:
    QSqlQuery query_;
    bool open_ = false;
    bool onRow_ = false;
};

using ColumnValues = QList<QPair<QString, QVariant>>;

// One database connection, opened by connection string or data source name.
// "sqlite:PATH" opens an SQLite file (relative paths from baseDirectory);
// anything else goes to the ODBC driver manager as the site wrote it.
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
    // The text passed to the last Open; the dialect is read from it.
    const QString& ConnectionString() const { return connectionString_; }

    // Forward-only, read-only; every value from outside goes in params.
    DbError Query(const QString& sql, const QVariantList& params, DbCursor& cursor);
    DbError Execute(const QString& sql, const QVariantList& params = {});
    // INSERT of the given columns.
    DbError AppendRow(const QString& table, const ColumnValues& columns);
    QStringList Tables() const;

    // What QODBC is handed for a site's connection text (tested on its own).
    static QString OdbcDatabaseName(const QString& connectionString, const QString& user,
                                    const QString& password);

private:
    DbError prepare(QSqlQuery& query, const QString& sql, const QVariantList& params);

    QString name_;
    QString connectionString_;
};

DbError ErrorOf(const QSqlError& error);

// The connection text with any password replaced by "***", for messages.
QString RedactConnectionString(const QString& connectionString);

}  // namespace kelvane
