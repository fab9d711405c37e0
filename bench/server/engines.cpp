/*
 * Compares three storage setups under the same four phases and prints one table. runEngines starts
 * a PostgreSQL cluster through a script and creates two databases. For each Setup it then calls
 * runSetup, which launches the server instances, signs in 128 accounts and calls measure once per
 * phase. measure spreads keep-alive connections over the instances and returns one Figures per
 * phase. Each setup's Figures stay in phase order (push at 16 and 64 connections, then pull at 16
 * and 64), which the printing loop relies on through kConns[p % 2]; the cluster is stopped and the
 * folder removed whether or not the databases were made.
 */
#include "engines.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "load_support.h"

namespace vlbench {
namespace {

struct Figures {
    double perSecond = 0, p50ms = 0, p99ms = 0;
    long errors = 0;
};

// `conns` connections, connection c to ports[c % ports.size()] as account c,
// each doing `op` back to back until the time is up.
template <class Op>
Figures measure(const std::vector<int>& ports, int conns, double seconds,
                const std::vector<httplib::Headers>& auth, Op op) {
    // One latency vector per connection, so threads never share a container; summarise merges them
    // only after every thread has joined.
    std::vector<std::vector<double>> lat(static_cast<std::size_t>(conns));
    std::atomic<long> errors{0};
    auto end = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < conns; ++c) {
        threads.emplace_back([&, c] {
            // With two instances, even-numbered connections go to the first port and odd ones to
            // the second.
            httplib::Client cli("127.0.0.1", ports[static_cast<std::size_t>(c) % ports.size()]);
            cli.set_keep_alive(true);
            cli.set_tcp_nodelay(true);
            auto& mine = lat[static_cast<std::size_t>(c)];
            while (Clock::now() < end) {
                auto t0 = Clock::now();
                // auth[c] must exist for every connection, so auth needs at least conns entries;
                // the 64 accounts that runSetup signs in cover the largest count.
                bool ok = op(cli, auth[static_cast<std::size_t>(c)]);
                // A failed request is timed like a good one and also adds to errors.
                mine.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                if (!ok) ++errors;
            }
        });
    }
    for (auto& t : threads) t.join();
    Latencies s = summarise(lat, seconds);
    Figures f;
    f.perSecond = s.perSecond;
    f.p50ms = s.p50ms;
    f.p99ms = s.p99ms;
    f.errors = errors;
    return f;
}

struct Setup {
    const char* name;
    const char* tag;  // for its data folders
    std::string db;   // empty: SQLite
    int instances;
};

constexpr int kConns[] = {16, 64};
constexpr int kPhases = 4;  // push 16, push 64, pull 16, pull 64

std::vector<Figures> runSetup(const Setup& s, const std::filesystem::path& dir, double seconds) {
    std::vector<std::unique_ptr<vl::test::ServerProcess>> servers;
    std::vector<int> ports;
    for (int i = 0; i < s.instances; ++i) {
        std::vector<std::string> extra;
        // An empty db string passes no --db flag, which leaves the server on SQLite.
        if (!s.db.empty()) extra = {"--db", s.db};
        // Data folders are named tag-index, e.g. pg2-0 and pg2-1, so the instances of one setup
        // never share a folder.
        std::string data = std::string(s.tag) + "-" + std::to_string(i);
        servers.push_back(startServer((dir / data).string(), extra));
        ports.push_back(servers.back()->port());
    }
    std::vector<httplib::Headers> pushers, pullers;
    {
        // All 128 accounts are made through the first instance: pushers use accounts 0 to 63 and
        // pullers 64 to 127.
        httplib::Client cli("127.0.0.1", ports[0]);
        for (int c = 0; c < 64; ++c) pushers.push_back(signIn(cli, c));
        for (int c = 0; c < 64; ++c) pullers.push_back(signIn(cli, 64 + c));
    }
    // Shared by every push thread and the fill below, so each pushed revision gets a distinct
    // entry id.
    std::atomic<std::uint64_t> ids{1};
    auto push = [&](httplib::Client& cli, const httplib::Headers& h) {
        auto r = cli.Put("/v1/versions", h, versionBody(ids++, 300), "");
        return r && r->status == 200;
    };
    auto pull = [&](httplib::Client& cli, const httplib::Headers& h) {
        auto r = cli.Get("/v1/versions", h);
        if (!r || r->status != 200) return false;
        std::size_t n = 0;
        for (auto at = r->body.find("\"entryId\""); at != std::string::npos;
             at = r->body.find("\"entryId\"", at + 1))
            ++n;
        // Counts occurrences of the entryId key and succeeds only on exactly 100. This holds
        // because each puller account receives exactly 100 revisions in the fill and is never used
        // by the push phases.
        return n == 100;
    };
    std::vector<Figures> out;
    for (int conns : kConns) out.push_back(measure(ports, conns, seconds, pushers, push));
    {
        // Runs between the push and pull phases: 64 threads, one per puller account, each retrying
        // failed pushes until 100 have succeeded.
        std::vector<std::thread> fill;
        for (int c = 0; c < 64; ++c) {
            fill.emplace_back([&, c] {
                httplib::Client cli("127.0.0.1", ports[static_cast<std::size_t>(c) % ports.size()]);
                for (int i = 0; i < 100;)
                    if (push(cli, pullers[static_cast<std::size_t>(c)])) ++i;
            });
        }
        for (auto& t : fill) t.join();
    }
    for (int conns : kConns) out.push_back(measure(ports, conns, seconds, pullers, pull));
    for (auto& srv : servers) srv->terminate();
    return out;
}

bool createDatabase(const std::string& maintenance, const std::string& name) {
    PGconn* c = PQconnectdb(maintenance.c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (ok) {
        // On failure of either the connection or the statement, the server's message goes to
        // stderr and false is returned; PQfinish runs in both branches because libpq needs it even
        // after a failed connect.
        PGresult* r = PQexec(c, ("CREATE DATABASE " + name).c_str());
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok) std::fprintf(stderr, "%s", PQresultErrorMessage(r));
        PQclear(r);
    } else {
        std::fprintf(stderr, "%s", PQerrorMessage(c));
    }
    PQfinish(c);
    return ok;
}

}  // namespace

int runEngines(double seconds) {
    // The process id keeps concurrent runs out of each other's folders.
    auto dir = std::filesystem::temp_directory_path() /
               ("vl-server-engines-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string state = (dir / "cluster").string();
    std::string script = VL_PG_CLUSTER_SCRIPT;
    // The script takes start, the state path and fsync; a non-zero exit ends the run before any
    // database or server exists.
    if (std::system((script + " start " + state + " fsync").c_str()) != 0) {
        std::fprintf(stderr, "could not start PostgreSQL\n");
        return 1;
    }
    std::string socketDir;
    // The first line of the state file written by the start script is the socket directory, used
    // below as host with port 5432 and user vl.
    std::getline(std::ifstream(state), socketDir);
    auto url = [&](const std::string& db) {
        return "postgresql://vl@/" + db + "?host=" + socketDir + "&port=5432";
    };
    // Both databases must exist: && skips the second when the first fails, and made false skips
    // all measurement but still stops the cluster.
    bool made = createDatabase(url("postgres"), "bench_one") &&
                createDatabase(url("postgres"), "bench_two");
    // Order matters: figures[0] is SQLite and is the base of both ratio columns.
    std::vector<Setup> setups = {{"sqlite", "sqlite", "", 1},
                                 {"pg x1", "pg1", url("bench_one"), 1},
                                 {"pg x2", "pg2", url("bench_two"), 2}};
    std::vector<std::vector<Figures>> figures;
    if (made) {
        std::printf("engines side by side, %.0f s per phase, %u cores, durable commits\n", seconds,
                    std::thread::hardware_concurrency());
        for (const auto& s : setups) figures.push_back(runSetup(s, dir, seconds));
    }
    if (std::system((script + " stop " + state).c_str()) != 0)
        std::fprintf(stderr, "could not stop PostgreSQL in %s\n", state.c_str());
    std::filesystem::remove_all(dir);
    if (!made) return 1;

    const char* phases[kPhases] = {"push (durable)", "push (durable)", "pull of 100",
                                   "pull of 100"};
    std::printf("\n%-16s %5s", "phase", "conns");
    for (const auto& s : setups)
        std::printf(" | %-8s %8s %8s %4s", s.name, "p50 ms", "p99 ms", "err");
    std::printf(" | pg x1/sqlite pg x2/sqlite\n");
    for (int p = 0; p < kPhases; ++p) {
        std::printf("%-16s %5d", phases[p], kConns[p % 2]);
        for (const auto& f : figures) {
            const auto& x = f[static_cast<std::size_t>(p)];
            std::printf(" | %8.0f %8.2f %8.2f %4ld", x.perSecond, x.p50ms, x.p99ms, x.errors);
        }
        // Ratios compare throughput per phase, e.g. 1200 requests/s for pg x1 over 1500 for sqlite
        // prints 0.80.
        double base = figures[0][static_cast<std::size_t>(p)].perSecond;
        std::printf(" | %12.2f %12.2f\n", figures[1][static_cast<std::size_t>(p)].perSecond / base,
                    figures[2][static_cast<std::size_t>(p)].perSecond / base);
    }
    return 0;
}

}  // namespace vlbench
