#pragma once

#include "platform/database.h"
#include "support/qtprint.h"
#include "tools/dbsetup/schema.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

// The two real databases the tests run on.
enum class Backend { Sqlite, MariaDb };
const char* BackendName(Backend backend);

// How a program under test reaches a fresh database.
struct TestDatabase {
    Backend backend = Backend::Sqlite;
    QString connectionString;  // as a site would write -dsn
    QString user;
    QString password;
    QString qanConnectionString;  // the same database under a name that selects employeeqan
};

// Reads the private MariaDB server's environment (ODBC files, port). Empty
// on success, else why the server is not there.
// The first row a query of these columns gives, read by column name. Dates
// and date-times are text as the engines print them (a DATETIME column of
// SQLite already is), so one expectation holds on every engine.
struct RowValues {
    QMap<QString, QVariant> values;
    QString Text(const char* column) const;
    double Number(const char* column) const { return values.value(q(column)).toDouble(); }
    qint64 Whole(const char* column) const { return values.value(q(column)).toLongLong(); }
};
// The columns of a test's result row.
inline const QStringList kResultColumns = {
    q("timedate"), q("id"),       q("cardno"),    q("emp_id"), q("emp_name"), q("dept_id"), q("sup_id"), q("sup_name"),
    q("WS"),       q("LF"),       q("RF"),        q("test_date"), q("shift"), q("jobtitle"), q("dept_desc"), q("result"),
    q("stnNo"),    q("wsval"),    q("lfval"),     q("rfval"),  q("WSLo"),     q("WSHi"),    q("SHLo"),   q("SHHi")};
std::optional<RowValues> ReadRow(kelvane::DbConnection& db, const QString& table, const QStringList& columns,
                                 const QString& where = {}, const QVariantList& params = {});

QString PrepareMariaDbEnvironment();

// Makes the reader's tables anew on a backend, with the demo rows, and keeps
// a connection of its own for test set-up statements.
class FreshDatabase {
public:
    FreshDatabase(Backend backend, kelvane::SchemaSet set = kelvane::SchemaSet::Reader, bool demo = true);
    ~FreshDatabase();

    const TestDatabase& Info() const { return info_; }
    // Runs a set-up statement; fails the test when it fails.
    void Exec(const QString& sql);
    kelvane::DbConnection& Connection() { return setup_; }
    QString Error() const { return error_; }
    QString Directory() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    TestDatabase info_;
    kelvane::DbConnection setup_;
    QString error_;
};
