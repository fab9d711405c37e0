// PostgreSQL for the server tests: the shared throw-away cluster that ctest
// starts (tests/support/pg_cluster.sh, named by the environment variable
// VL_TEST_POSTGRES), a fresh database in it per test, and a private cluster
// for the tests that restart theirs.
//
// A failure to reach a cluster aborts the test binary, like a server that
// does not start: every later test would fail for the same reason.
#pragma once

#include <string>

namespace vl::test {

// The state file of the shared cluster; empty when the tests run on SQLite.
std::string sharedPostgres();

// The connection URL of database `db` in the cluster whose state file is `state`.
std::string postgresURL(const std::string& state, const std::string& db);

// Creates a database with a name no other test uses; its URL.
std::string createDatabase(const std::string& state);
// Drops it, closing whatever connections remain.
void dropDatabase(const std::string& url);

// Runs SQL in the database of `url`; the first column of the first row, or
// "" when there is none.
std::string queryValue(const std::string& url, const std::string& sql);

// A cluster of its own, stopped and removed when it goes away.
class PrivateCluster {
  public:
    explicit PrivateCluster(const std::string& stateFile);
    ~PrivateCluster();
    PrivateCluster(const PrivateCluster&) = delete;
    PrivateCluster& operator=(const PrivateCluster&) = delete;

    const std::string& state() const { return state_; }
    // A crash of the database server (pg_ctl stop -m immediate) and a start.
    void restart();

  private:
    std::string state_;
};

}  // namespace vl::test
