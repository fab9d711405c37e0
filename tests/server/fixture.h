// Test support: a fresh server on loopback per test, with a client to it.
// The same tests run on either storage engine: on SQLite in the test's data
// folder, or, when ctest names a PostgreSQL cluster (VL_TEST_POSTGRES), on a
// fresh database of that cluster.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api_client.h"
#include "pg_test_db.h"
#include "server_process.h"
#include "test_vault.h"

namespace vl::test {

class ServerTest : public ::testing::Test {
  protected:
    // Starts (or restarts, keeping the data) the server with `flags`.
    void start(std::vector<std::string> flags = {"--open-registration"}) {
        server_.reset();
        auto storage = storageArgs();
        flags.insert(flags.begin(), storage.begin(), storage.end());
        server_ = std::make_unique<ServerProcess>(dataDir(), std::move(flags));
        client_ = std::make_unique<ApiClient>(server_->port());
    }
    std::string dataDir() const { return tmp_.file("data"); }
    // Where the server keeps its data, as flags of vl-server and its commands.
    std::vector<std::string> storageArgs() {
        if (sharedPostgres().empty()) return {"--data", dataDir()};
        if (dbURL_.empty()) dbURL_ = createDatabase(sharedPostgres());
        return {"--data", dataDir(), "--db", dbURL_};
    }
    void TearDown() override {
        server_.reset();
        if (!dbURL_.empty()) dropDatabase(dbURL_);
    }
    ServerProcess& server() { return *server_; }
    ApiClient& client() { return *client_; }

    // Registers `a` and signs in; the token.
    std::string enrol(const TestAccount& a) {
        auto r = client().registerAccount(a);
        EXPECT_EQ(r.status, 201) << r.body;
        auto token = client().login(a);
        EXPECT_TRUE(token.has_value());
        return token.value_or("");
    }

    TempDir tmp_;
    std::string dbURL_;  // the test's PostgreSQL database, once made
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<ApiClient> client_;
};

}  // namespace vl::test
