#include "platform/database.h"

#include "platform/dialect.h"

#include <QDir>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <utility>

#include <sql.h>
#include <sqlext.h>

namespace kelvane {
namespace {

const QString kSqlitePrefix = QStringLiteral("sqlite:");

// ODBC attribute values holding separators or edge blanks go in braces.
QString odbcValue(const QString& value) {
    if (!value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('{')) &&
        !value.contains(QLatin1Char('}')) && value.trimmed() == value)
        return value;
    QString escaped = value;
    escaped.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + escaped + QLatin1Char('}');
}

// What QODBC passes on to the driver manager as it is.
bool passesIntact(const QString& text) {
    return text.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("SERVER="), Qt::CaseInsensitive) ||
           text.contains(QLatin1String(".dsn"), Qt::CaseInsensitive);
}

// The data source a connection text names: its first part when that is no
// attribute ("ESDs", "ESDs;DATABASE=esd"), else its DSN= attribute (empty
// when it has none).
QString sourceNamed(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(';'));
    if (!parts.first().contains(QLatin1Char('='))) return parts.first().trimmed();
    for (const QString& part : parts)
        if (part.section(QLatin1Char('='), 0, 0).trimmed().compare(QLatin1String("DSN"), Qt::CaseInsensitive) == 0)
            return part.section(QLatin1Char('='), 1).trimmed();
    return {};
}

}  // namespace

QString DbError::Text() const { return QString::number(number) + QStringLiteral(": ") + description; }

DbError DbError::ItemNotFound(const QString& name) {
    return {3265, QStringLiteral("Item cannot be found in the collection corresponding to the "
                                 "requested name or ordinal: %1").arg(name)};
}
DbError DbError::InvalidUseOfNull(const QString& what) {
    return {94, QStringLiteral("Invalid use of Null: %1").arg(what)};
}
DbError DbError::TypeMismatch(const QString& what) {
    return {13, QStringLiteral("Type mismatch: %1").arg(what)};
}
DbError DbError::Overflow(const QString& what) { return {6, QStringLiteral("Overflow: %1").arg(what)}; }
DbError DbError::NotOpen() {
    return {3704, QStringLiteral("Operation is not allowed when the object is closed.")};
}

QString RedactConnectionString(const QString& connectionString) {
    static const QRegularExpression pwd(QStringLiteral(R"((PWD|PASSWORD)\s*=\s*(\{(?:[^}]|\}\})*\}|[^;]*))"),
                                        QRegularExpression::CaseInsensitiveOption);
    QString text = connectionString;
    return text.replace(pwd, QStringLiteral("\\1=***"));
}

DbError::Cause CauseOf(const QSqlError& error, bool sqlite) {
    const QString native = error.nativeErrorCode().section(QLatin1Char(';'), 0, 0).trimmed();
    if (sqlite) {
        // Busy, locked, I/O error, cannot open; too big, constraint, type, range.
        static const QStringList unreachable{QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("10"),
                                             QStringLiteral("14")};
        static const QStringList content{QStringLiteral("18"), QStringLiteral("19"), QStringLiteral("20"),
                                         QStringLiteral("25")};
        if (unreachable.contains(native)) return DbError::Cause::Unreachable;
        if (content.contains(native)) return DbError::Cause::Content;
        return DbError::Cause::Other;
    }
    bool ok = false;
    const int code = native.toInt(&ok);
    // MariaDB/MySQL client and server codes, SQL Server's; a driver that
    // gives no code says so in words.
    static const QList<int> unreachable{2002, 2003, 2005, 2006, 2013, 2055, 1040, 1053, 1205, 1927, 20003, 20004,
                                        20009, 20047};
    static const QList<int> content{1048, 1062, 1264, 1265, 1292, 1366, 1406, 1452, 3819,
                                    245,  515,  2627, 2628, 8114, 8152};
    if (ok && unreachable.contains(code)) return DbError::Cause::Unreachable;
    if (ok && content.contains(code)) return DbError::Cause::Content;
    const QString text = error.text();
    for (const char* words : {"timeout", "Timeout", "Lost connection", "Connection not open", "Communication link",
                              "gone away", "Can't connect"})
        if (text.contains(QLatin1String(words))) return DbError::Cause::Unreachable;
    return DbError::Cause::Other;
}

DbError ErrorOf(const QSqlError& error) {
    if (error.type() == QSqlError::NoError) return {};
    // The driver's native code leads; ODBC may list several, separated by ";".
    bool ok = false;
    int number = error.nativeErrorCode().section(QLatin1Char(';'), 0, 0).trimmed().toInt(&ok);
    if (!ok || number == 0) number = -1;
    QString text = error.databaseText().trimmed();
    if (text.isEmpty()) text = error.driverText().trimmed();
    return {number, text};
}

DbCursor::DbCursor(std::shared_ptr<QSqlQuery> query, std::shared_ptr<DbHealth> health)
    : query_(std::move(query)), columns_(query_->record()), health_(std::move(health)), open_(true) {}

DbCursor::DbCursor(DbCursor&& other) noexcept
    : query_(std::move(other.query_)),
      columns_(std::move(other.columns_)),
      health_(std::move(other.health_)),
      open_(std::exchange(other.open_, false)),
      onRow_(std::exchange(other.onRow_, false)) {}

DbCursor& DbCursor::operator=(DbCursor&& other) noexcept {
    if (this != &other) {
        Close();
        query_ = std::move(other.query_);
        columns_ = std::move(other.columns_);
        health_ = std::move(other.health_);
        open_ = std::exchange(other.open_, false);
        onRow_ = std::exchange(other.onRow_, false);
    }
    return *this;
}

void DbCursor::Close() {
    if (query_) query_->finish();
    query_.reset();
    open_ = false;
    onRow_ = false;
}

bool DbCursor::Next(DbError* error) {
    if (!open_) {
        if (error) *error = DbError::NotOpen();
        onRow_ = false;
        return false;
    }
    onRow_ = query_->next();
    if (!onRow_) {
        DbError e = ErrorOf(query_->lastError());
        if (e && health_) {
            e.cause = CauseOf(query_->lastError(), health_->sqlite);
            if (e.Unreachable()) health_->Break(e);
            if (e.cause == DbError::Cause::Other) health_->stale = true;
        }
        if (error) *error = e;
    }
    return onRow_;
}

DbOutcome<QVariant> DbCursor::Value(const QString& column) const {
    if (!open_ || !onRow_) return {{}, DbError::NotOpen()};
    const int index = columns_.indexOf(column);
    if (index < 0) return {{}, DbError::ItemNotFound(column)};
    return Value(index);
}

DbOutcome<QVariant> DbCursor::Value(int position) const {
    if (!open_ || !onRow_) return {{}, DbError::NotOpen()};
    if (position < 0 || position >= columns_.count())
        return {{}, DbError::ItemNotFound(QString::number(position))};
    return {query_->value(position), {}};
}

namespace {
std::atomic<int> timeoutMs{DbConnection::kTimeoutMs};
}

void DbConnection::SetTimeoutMs(int ms) { timeoutMs = ms; }
int DbConnection::TimeoutMs() { return timeoutMs; }

DbConnection::DbConnection() = default;

DbConnection::~DbConnection() { Close(); }

QString DbConnection::OdbcDatabaseName(const QString& connectionString, const QString& user,
                                       const QString& password) {
    // QODBC hands strings that hold DRIVER=, SERVER= or .dsn on intact. It
    // puts "DSN=" in front of anything else, and from Qt 6.8 on also quotes
    // that whole, so that "name;UID=..." names no source. A data source is
    // therefore handed as "DSN=name;...;DRIVER=": an empty DRIVER after the
    // DSN names no driver (the driver manager and MariaDB's driver take the
    // source's own; one named there would make MariaDB's driver drop the
    // source's server), and both Qt versions pass the string on as it is.
    QString name = connectionString;
    if (!passesIntact(name)) {
        const QString dsn = sourceNamed(name);
        QStringList parts = name.split(QLatin1Char(';'));
        parts.removeIf([](const QString& part) {
            return !part.contains(QLatin1Char('=')) ||
                   part.section(QLatin1Char('='), 0, 0).trimmed().compare(QLatin1String("DSN"), Qt::CaseInsensitive) == 0;
        });
        parts.prepend(QStringLiteral("DSN=") + dsn);
        parts.append(QStringLiteral("DRIVER="));
        name = parts.join(QLatin1Char(';'));
    }
    if (!user.isEmpty()) name += QStringLiteral(";UID=") + odbcValue(user);
    if (!password.isEmpty()) name += QStringLiteral(";PWD=") + odbcValue(password);
    return name;
}

DbError DbConnection::Open(const QString& connectionString, const QString& user,
                           const QString& password, const QString& baseDirectory) {
    Close();
    static std::atomic<int> counter{0};
    name_ = QStringLiteral("kelvane-%1").arg(++counter);
    connectionString_ = connectionString;
    const bool sqlite = DialectIsSqlite(connectionString);
    health_ = std::make_shared<DbHealth>();
    health_->sqlite = sqlite;
    auto unreachable = [this](DbError e) {
        e.cause = DbError::Cause::Unreachable;
        health_->Break(e);
        return e;
    };
    QSqlDatabase db;
    if (sqlite) {
        const QString file = connectionString.mid(kSqlitePrefix.size()).trimmed();
        if (file.isEmpty()) return unreachable({-1, QStringLiteral("no file named in \"%1\"").arg(connectionString)});
        const QString path = QDir(baseDirectory.isEmpty() ? QDir::currentPath() : baseDirectory)
                                 .absoluteFilePath(file);
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(path);
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name_);
        // An unreachable or hung server must not hold the reader's one
        // thread for long: the login, and then every read and write on the
        // connection, give up after the time-out (the standard attributes,
        // and the keywords of drivers that read their own).
        const QString seconds = QString::number(std::max(1, (ConnectionTimeoutMs() + 999) / 1000));
        db.setDatabaseName(OdbcDatabaseName(connectionString, user, password) +
                           QStringLiteral(";CONN_TIMEOUT=%1;READ_TIMEOUT=%1;WRITE_TIMEOUT=%1").arg(seconds));
        db.setConnectOptions(
            QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%1").arg(seconds));
    }
    if (!db.isValid()) return unreachable({-1, QStringLiteral("database driver not available")});
    // DECIMAL and NUMERIC columns come back as numbers, not text.
    db.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    if (!db.open()) {
        DbError error = ErrorOf(db.lastError());
        if (!error) error = {-1, QStringLiteral("cannot open the database")};
        return unreachable(error);
    }
    if (sqlite) {
        // A file another process holds locked is waited for, but not for long.
        QSqlQuery pragma(db);
        pragma.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(ConnectionTimeoutMs()));
        // Rows are appended by the test: a write-ahead log commits each with
        // one write and one sync, where a rollback journal takes several, and
        // readers do not wait for a writer.
        pragma.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        engine_ = Engine::Sqlite;
    } else {
        engine_ = engineNamed(db);
    }
    return {};
}

// Qt's own guess goes by names MariaDB's driver does not give, so the
// driver is asked for the engine's name.
DbConnection::Engine DbConnection::engineNamed(const QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || handle.metaType() != QMetaType::fromType<void*>()) return Engine::Other;
    SQLHDBC hdbc = *static_cast<void* const*>(handle.constData());
    SQLCHAR name[128] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(hdbc, SQL_DBMS_NAME, name, sizeof name, &length))) return Engine::Other;
    const QString dbms = QString::fromLatin1(reinterpret_cast<const char*>(name)).toLower();
    if (dbms.contains(QLatin1String("mysql")) || dbms.contains(QLatin1String("mariadb"))) return Engine::MySql;
    if (dbms.contains(QLatin1String("sql server"))) return Engine::SqlServer;
    return Engine::Other;
}

void DbConnection::Close() {
    prepared_.clear();
    if (name_.isEmpty()) return;
    {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name_);
    name_.clear();
}

bool DbConnection::IsOpen() const {
    return !name_.isEmpty() && QSqlDatabase::database(name_, false).isOpen();
}

bool DbConnection::Alive() {
    if (!IsOpen() || health_->broken) return false;
    if (health_->sqlite) return true;
    // The driver asks the server whether the connection still stands, within
    // the time-out; an answer of "dead" breaks the connection.
    const QVariant handle = QSqlDatabase::database(name_, false).driver()->handle();
    if (!handle.isValid() || handle.metaType() != QMetaType::fromType<void*>()) return true;
    SQLHDBC hdbc = *static_cast<void* const*>(handle.constData());
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN r = SQLGetConnectAttr(hdbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    if (SQL_SUCCEEDED(r) && dead == SQL_CD_TRUE) {
        health_->broken = {2006, QStringLiteral("the connection to the database server is lost"),
                           DbError::Cause::Unreachable};
        return false;
    }
    return true;
}

QString DbConnection::ServerClockColumn() const {
    if (!IsOpen()) return {};
    switch (engine_) {
    case Engine::MySql: return QStringLiteral("sysdate()");
    case Engine::SqlServer: return QStringLiteral("getdate()");
    default: return {};
    }
}

bool DbConnection::KeysIgnoreCase() const {
    return IsOpen() && (engine_ == Engine::MySql || engine_ == Engine::SqlServer);
}

bool DbConnection::AnsweredWithin(int ms) const {
    return IsOpen() && !health_->broken && health_->answered.isValid() && !health_->answered.hasExpired(ms);
}

DbError DbConnection::failed(const QSqlError& error) {
    DbError e = ErrorOf(error);
    e.cause = CauseOf(error, health_->sqlite);
    if (e.Unreachable()) health_->Break(e);
    if (e.cause == DbError::Cause::Other && !probing_) health_->stale = true;
    return e;
}

QStringList DbConnection::Tables() const {
    if (!IsOpen()) return {};
    return QSqlDatabase::database(name_, false).tables(QSql::Tables);
}

void DbConnection::followSchema() {
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    QSqlQuery version(db);
    if (!version.exec(QStringLiteral("PRAGMA schema_version")) || !version.next()) return;
    const qint64 now = version.value(0).toLongLong();
    version.finish();
    if (now == schemaVersion_) return;
    // Read the new schema before anything is prepared on it, and let go of
    // the statements that took their columns from the old one.
    QSqlQuery(db).exec(QStringLiteral("SELECT 1 FROM sqlite_master LIMIT 1"));
    for (auto it = prepared_.begin(); it != prepared_.end();) {
        if (it.key().contains(QLatin1String("SELECT *"), Qt::CaseInsensitive)) it = prepared_.erase(it);
        else ++it;
    }
    schemaVersion_ = now;
}

DbError DbConnection::statement(const QString& sql, const QVariantList& params, std::shared_ptr<QSqlQuery>& query) {
    // Qt's SQLite driver takes a statement's columns from the schema as
    // this connection last read it: "SELECT *" on a table whose columns
    // another connection changed since would write past its row.
    if (health_->sqlite && sql.contains(QLatin1String("SELECT *"), Qt::CaseInsensitive)) followSchema();
    auto it = prepared_.find(sql);
    if (it != prepared_.end() && it->use_count() == 1) {
        query = *it;
        query->finish();
    } else {
        // New, or taken by a cursor still walking its rows: a statement of its own.
        query = std::make_shared<QSqlQuery>(QSqlDatabase::database(name_, false));
        query->setForwardOnly(true);
        if (!query->prepare(sql)) return failed(query->lastError());
        if (it == prepared_.end()) prepared_.insert(sql, query);
    }
    // Qt's ODBC driver binds text with its terminating NUL counted in the
    // length, and MariaDB's driver takes the NUL as part of the value (so
    // card_no = ? never matches). Its byte binding is exact: text goes as
    // UTF-8 bytes there, which the server compares and stores as the text.
    // SQLite keeps date-times as text in the form the other engines print.
    // A text is never NULL: an empty one goes as the empty text, which is
    // what reports select on.
    const bool odbc = !health_->sqlite;
    for (qsizetype i = 0; i < params.size(); ++i) {
        const QVariant& p = params[i];
        QVariant bound = p;
        if (p.typeId() == QMetaType::QString && !p.isNull()) {
            const QString text = p.toString();
            if (odbc) bound = text.isEmpty() ? QByteArray("", 0) : text.toUtf8();
            else bound = text.isNull() ? QStringLiteral("") : text;
        } else if (!odbc && p.typeId() == QMetaType::QDateTime && !p.isNull()) {
            bound = p.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        }
        query->bindValue(int(i), bound);
    }
    return {};
}

DbError DbConnection::Query(const QString& sql, const QVariantList& params, DbCursor& cursor) {
    cursor.Close();
    if (health_->broken) return health_->broken;
    if (!IsOpen()) return DbError::NotOpen();
    std::shared_ptr<QSqlQuery> query;
    if (DbError e = statement(sql, params, query)) return e;
    if (!query->exec()) {
        // A kept statement may have been prepared for columns a table has
        // no longer: it is prepared again once before the failure counts.
        if (CauseOf(query->lastError(), health_->sqlite) != DbError::Cause::Other || !prepared_.contains(sql))
            return failed(query->lastError());
        prepared_.remove(sql);
        query.reset();
        if (DbError again = statement(sql, params, query)) return again;
        if (!query->exec()) return failed(query->lastError());
    }
    health_->answered.start();
    cursor = DbCursor(std::move(query), health_);
    return {};
}

DbError DbConnection::Execute(const QString& sql, const QVariantList& params) {
    if (health_->broken) return health_->broken;
    if (!IsOpen()) return DbError::NotOpen();
    std::shared_ptr<QSqlQuery> query;
    if (DbError e = statement(sql, params, query)) return e;
    if (!query->exec()) return failed(query->lastError());
    health_->answered.start();
    query->finish();
    return {};
}

DbError DbConnection::Probe(const QString& sql) {
    probing_ = true;
    const DbError e = Execute(sql);
    probing_ = false;
    return e;
}

DbError DbConnection::AppendRow(const QString& table, const ColumnValues& columns) {
    QStringList names, marks;
    QVariantList values;
    for (const auto& [column, value] : columns) {
        names << column;
        marks << QStringLiteral("?");
        values << value;
    }
    return Execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                       .arg(table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                   values);
}

}  // namespace kelvane
