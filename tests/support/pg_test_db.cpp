/*
 * Provides PostgreSQL for the server tests, using the cluster script and libpq. The script starts,
 * stops and restarts clusters. Each state file's first line names the socket folder that
 * postgresURL uses as host. createDatabase and dropDatabase work through the cluster's "postgres"
 * maintenance database. Database names combine the process id with an atomic counter, so test
 * binaries that share one cluster get distinct names, and so do threads within a binary. Any
 * failure to run the script, connect or execute SQL aborts the process, except the stop in
 * PrivateCluster's destructor.
 */
#include "pg_test_db.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "run_process.h"

namespace vl::test {
namespace {

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "test support: %s\n", why.c_str());
    std::abort();
}

// The script path is fixed at build time; a build without it aborts at the first cluster operation
// instead of failing to compile.
std::string clusterScript() {
#ifdef VL_PG_CLUSTER_SCRIPT
    return VL_PG_CLUSTER_SCRIPT;
#else
    die("built without VL_PG_CLUSTER_SCRIPT");
#endif
}

void script(const std::vector<std::string>& args) {
    auto r = runProcess(clusterScript(), args, {}, "");
    // args[0] is the subcommand ("start" or "restart"), so the message names the step that failed.
    if (r.status != 0) die("pg_cluster.sh " + args[0] + " failed: " + r.err);
}

std::string folderOf(const std::string& state) {
    std::ifstream f(state);
    std::string dir;
    // Only the first line of the state file is read. A missing file or an empty first line means
    // the cluster never started.
    if (!std::getline(f, dir) || dir.empty()) die("no PostgreSQL cluster in " + state);
    return dir;
}

// Runs `sql` on the database of `url`; its result (to be cleared).
PGresult* exec(const std::string& url, const std::string& sql) {
    // A fresh connection serves each statement. It is closed before returning, and the result
    // stays valid for the caller to PQclear.
    PGconn* c = PQconnectdb(url.c_str());
    if (PQstatus(c) != CONNECTION_OK) die("connecting to " + url + ": " + PQerrorMessage(c));
    PGresult* r = PQexec(c, sql.c_str());
    auto st = PQresultStatus(r);
    // Both statement kinds count as success: commands such as CREATE DATABASE report COMMAND_OK,
    // and SELECTs report TUPLES_OK.
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) die(sql + ": " + PQresultErrorMessage(r));
    PQfinish(c);
    return r;
}

// The maintenance database of the cluster that holds `url`'s database.
std::string maintenanceURL(const std::string& url, std::string* db) {
    auto slash = url.find('/', std::string("postgresql://").size());
    auto query = url.find('?', slash);
    if (db) *db = url.substr(slash + 1, query - slash - 1);
    return url.substr(0, slash + 1) + "postgres" + url.substr(query);
}

}  // namespace

std::string sharedPostgres() {
    const char* s = std::getenv("VL_TEST_POSTGRES");
    return s ? s : "";
}

std::string postgresURL(const std::string& state, const std::string& db) {
    // The host parameter is the cluster folder, so libpq connects through the Unix socket there
    // rather than over TCP.
    return "postgresql://vl@/" + db + "?host=" + folderOf(state) + "&port=5432";
}

std::string createDatabase(const std::string& state) {
    static std::atomic<int> next{0};
    // For example, the third database made by process 4242 is "vl_test_4242_2".
    std::string name = "vl_test_" + std::to_string(::getpid()) + "_" + std::to_string(next++);
    // The connection goes to the maintenance database because the new database does not exist yet.
    PQclear(exec(postgresURL(state, "postgres"), "CREATE DATABASE " + name));
    return postgresURL(state, name);
}

void dropDatabase(const std::string& url) {
    std::string db;
    std::string maintenance = maintenanceURL(url, &db);
    // A database cannot be dropped while connected to it, hence the maintenance URL. IF EXISTS
    // makes a second drop harmless, and FORCE ends any connections a test left open.
    PQclear(exec(maintenance, "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)"));
}

std::string queryValue(const std::string& url, const std::string& sql) {
    PGresult* r = exec(url, sql);
    // A statement that returns no rows or no columns yields "". A SQL NULL also yields "", because
    // libpq returns an empty string for it.
    std::string v = PQntuples(r) > 0 && PQnfields(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return v;
}

PrivateCluster::PrivateCluster(const std::string& stateFile) : state_(stateFile) {
    // Construction aborts if the cluster cannot start, so a PrivateCluster that exists always has
    // a running cluster.
    script({"start", state_});
}

PrivateCluster::~PrivateCluster() {
    (void)runProcess(clusterScript(), {"stop", state_}, {}, "");
}

void PrivateCluster::restart() {
    // "immediate" stops the server without a clean shutdown before starting it again.
    script({"restart", state_, "immediate"});
}

}  // namespace vl::test
