/*
 * Gives each test a newly built schema on SQLite or MariaDB and reads rows back in a form that
 * compares alike on both. The FreshDatabase constructor works out the names a program under test
 * will connect by, opens its own connection and runs InitSchema over it. A failure on the way is
 * kept as text in error_ instead of being thrown, so a test has to look at Error() before it uses
 * the tables.
 */
#include "support/testdb.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kelvane;

const char* BackendName(Backend backend) { return backend == Backend::Sqlite ? "sqlite" : "mariadb"; }

QString PrepareMariaDbEnvironment() {
    // The static initialiser runs once per process: later calls return the first result, a failure
    // included.
    static QString error = [] {
        QFile env(QStringLiteral(KELVANE_MARIADB_TEST_DIR "/env"));
        if (!env.open(QIODevice::ReadOnly))
            return QStringLiteral("the test MariaDB server is not running (no %1); run the tests through ctest")
                .arg(env.fileName());
        for (QByteArray line : env.readAll().split('\n')) {
            line = line.trimmed();
            // Takes shell assignments: "export NAME='a b'" loses its first 7 characters, the = is
            // then found at 4, and NAME is set to a b without the quotes. Lines with no = or no
            // name before it are skipped.
            if (line.startsWith("export ")) line = line.mid(7);
            const int eq = line.indexOf('=');
            if (eq <= 0) continue;
            QByteArray value = line.mid(eq + 1);
            if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\''))) value = value.mid(1, value.size() - 2);
            qputenv(line.left(eq).constData(), value);
        }
        return QString();
    }();
    return error;
}

FreshDatabase::FreshDatabase(Backend backend, SchemaSet set, bool demo) {
    info_.backend = backend;
    SchemaDialect dialect = SchemaDialect::Sqlite;
    if (backend == Backend::Sqlite) {
        const QString file = dir_.filePath(set == SchemaSet::Reader ? QStringLiteral("esd.db")
                                                                     : QStringLiteral("admin.db"));
        info_.connectionString = QStringLiteral("sqlite:") + file;
        // Same file, under a name holding the marker that selects employeeqan.
        const QString qan = dir_.filePath(QStringLiteral("ESDMSSQLQAN.db"));
        // Made before the database is opened, so the link at first points to a file that does not
        // exist yet.
        QFile::link(file, qan);
        info_.qanConnectionString = QStringLiteral("sqlite:") + qan;
        if (DbError e = setup_.Open(info_.connectionString, {}, {})) {
            error_ = e.Text();
            return;
        }
    } else {
        error_ = PrepareMariaDbEnvironment();
        if (!error_.isEmpty()) return;
        dialect = SchemaDialect::MySql;
        info_.user = info_.password = QStringLiteral("kelvane");
        if (set == SchemaSet::Reader) {
            // The default data source keeps its login in the ODBC files.
            info_.connectionString = QStringLiteral("dsn=esdmysql;");
            info_.user.clear();
            info_.password.clear();
            info_.qanConnectionString = QStringLiteral("ESDMSSQLQAN");
            // Set-up statements go in through another source name with an explicit login, while
            // info_ keeps the name without one for the program under test.
            if (DbError e = setup_.Open(QStringLiteral("ESDs"), QStringLiteral("kelvane"), QStringLiteral("kelvane"))) {
                error_ = e.Text();
                return;
            }
        } else {
            info_.connectionString = QStringLiteral("esdmysqladmin");
            if (DbError e = setup_.Open(info_.connectionString, info_.user, info_.password)) {
                error_ = e.Text();
                return;
            }
        }
    }
    // The MariaDB server outlives this object, so replace clears what an earlier test left. For
    // the same reason a second FreshDatabase of the same set takes the tables from under the
    // first.
    const InitReport r = InitSchema(setup_, dialect, set, demo, /*replace=*/true);
    error_ = r.error ? r.error.Text() + QStringLiteral(" in ") + r.failedStatement : QString();
}

FreshDatabase::~FreshDatabase() = default;

void FreshDatabase::Exec(const QString& sql) {
    const DbError e = setup_.Execute(sql);
    // A fatal assertion in a helper only leaves the helper: the test is marked failed, but the
    // caller carries on after Exec.
    ASSERT_FALSE(e) << qPrintable(e.Text()) << " in " << qPrintable(sql);
}

QString RowValues::Text(const char* column) const {
    // A column that was not read gives an invalid QVariant and so empty text, the same as an empty
    // value.
    const QVariant v = values.value(q(column));
    if (v.typeId() == QMetaType::QDateTime) return v.toDateTime().toString(q("yyyy-MM-dd HH:mm:ss.zzz"));
    if (v.typeId() == QMetaType::QDate) return v.toDate().toString(q("yyyy-MM-dd"));
    return v.toString();
}

std::optional<RowValues> ReadRow(kelvane::DbConnection& db, const QString& table, const QStringList& columns,
                                 const QString& where, const QVariantList& params) {
    kelvane::DbCursor c;
    const QString sql = QStringLiteral("SELECT %1 FROM %2").arg(columns.join(QStringLiteral(", ")), table) +
                        (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where);
    if (kelvane::DbError e = db.Query(sql, params, c)) {
        ADD_FAILURE() << e.Text().toStdString() << " in " << sql.toStdString();
        return std::nullopt;
    }
    // Finding no row adds no test failure, unlike a failed query above; the caller judges the
    // empty result.
    if (!c.Next()) return std::nullopt;
    RowValues row;
    for (const QString& column : columns) row.values.insert(column, c.Value(column).value);
    return row;
}
