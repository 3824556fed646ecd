/*
 * Builds both databases before each test and hands out the login for the second. SetUp stops at
 * its first failure, so a test body runs only when both exist and the connection is open.
 */
#pragma once

#include "reader/evaluation/shareddatabase.h"
#include "reader/evaluation/siterules.h"
#include "support/testdb.h"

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
    // Declared after the databases and therefore destroyed first, while the database it is
    // connected to still exists.
    std::unique_ptr<kelvane::SharedDatabase> shared;
};
