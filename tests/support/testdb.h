#pragma once

#include "platform/database.h"
#include "support/qtprint.h"
#include "tools/dbsetup/schema.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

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
