#pragma once

#include "reader/evaluation/database.h"
#include "reader/evaluation/shareddatabase.h"
#include "reader/evaluation/siterules.h"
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

// Fresh reader and employee-administration databases on one backend, with
// the reader's shared connection open on the first.
class SiteDatabasesTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        db = std::make_unique<FreshDatabase>(GetParam());
        ASSERT_TRUE(db->Error().isEmpty()) << qPrintable(db->Error());
        admin = std::make_unique<FreshDatabase>(GetParam(), kelvane::SchemaSet::Admin);
        ASSERT_TRUE(admin->Error().isEmpty()) << qPrintable(admin->Error());
        shared = std::make_unique<kelvane::SharedDatabase>(db->Info().connectionString, db->Info().user,
                                                           db->Info().password);
        ASSERT_FALSE(shared->ConnectDatabase());
    }
    kelvane::AdminSource AdminOf() const {
        return {admin->Info().connectionString, admin->Info().user, admin->Info().password, {}};
    }
    std::unique_ptr<FreshDatabase> db, admin;
    std::unique_ptr<kelvane::SharedDatabase> shared;
};
