// vl-server: the synchronisation server. See options.cpp for the flags.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "api.h"
#include "copy_to_postgres.h"
#include "http_server.h"
#include "options.h"
#include "pg_storage.h"
#include "secrets.h"
#include "sqlite_storage.h"

namespace {

using namespace vls;

int fail(const std::string& text) {
    std::fprintf(stderr, "error: %s\n", text.c_str());
    return 1;
}

// Creates the directory chain with mode 0700; existing directories stay as they are.
vl::Status makeDirs(const std::string& dir) {
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i != dir.size() && dir[i] != '/') continue;
        std::string part = dir.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return vl::err("creating " + part + ": " + std::strerror(errno));
    }
    return {};
}

// PostgreSQL when `db` names a database, else SQLite in the data directory.
vl::Result<std::unique_ptr<Storage>> openStorage(const std::string& dataDir, const std::string& db,
                                                 std::size_t dbConnections = 2) {
    if (!db.empty()) {
        auto pg = PgStorage::open(db, dbConnections);
        if (!pg) return pg.error();
        return std::unique_ptr<Storage>(std::move(*pg));
    }
    VL_TRY(makeDirs(dataDir));
    auto s = SqliteStorage::open(dataDir + "/vl-server.db");
    if (!s) return s.error();
    return std::unique_ptr<Storage>(std::move(*s));
}

// Raises the open-file limit as far as allowed and keeps the connection cap
// below it, with room for the database, the log and the listening socket.
std::size_t fitConnections(std::size_t wanted) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return wanted;
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
        ::getrlimit(RLIMIT_NOFILE, &lim);
    }
    constexpr rlim_t kReserve = 64;
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= wanted + kReserve) return wanted;
    std::size_t fit = lim.rlim_cur > 2 * kReserve ? lim.rlim_cur - kReserve : lim.rlim_cur / 2;
    std::fprintf(stderr, "open-file limit %llu: serving at most %zu connections\n",
                 static_cast<unsigned long long>(lim.rlim_cur), fit);
    return fit;
}

int mintCode(const CodeOptions& o) {
    auto storage = openStorage(o.dataDir, o.db);
    if (!storage) return fail(storage.error().text);
    std::string code = newCode();
    UnixNanos expires = o.expires.count() == 0 ? 0 : systemNow() + o.expires.count();
    if (auto r = (*storage)->addCode(codeDigest(code), expires); !r) return fail(r.error().text);
    std::printf("%s\n", code.c_str());
    return 0;
}

int copy(const CopyOptions& o) {
    auto counts = copyToPostgres(o.dataDir + "/vl-server.db", o.db);
    if (!counts) return fail(counts.error().text);
    std::printf("copied %zu accounts, %zu revisions, %zu registration codes, %zu tokens\n",
                counts->accounts, counts->revisions, counts->codes, counts->tokens);
    return 0;
}

int serve(const ServeOptions& o) {
    if (o.http.tlsCert.empty() && !isLoopback(o.host))
        return fail("refusing to serve plain HTTP on " + o.host +
                    ", which is not a loopback address: give --tls-cert and --tls-key");
    // Signals are taken by one thread with sigwait; every other thread
    // (the storage writer, the HTTP front's threads) inherits the blocked mask, so
    // the mask is set before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);  // wakes the signal thread when serving ends on its own
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    auto storage = openStorage(o.dataDir, o.db, o.dbConnections);
    if (!storage) return fail(storage.error().text);

    auto window = std::chrono::duration_cast<Throttle::Clock::duration>(o.failureWindow);
    Throttle perAccountSource(o.accountFailures, window, Throttle::Clock::now, o.throttleKeys);
    Throttle perSource(o.addressFailures, window, Throttle::Clock::now, o.throttleKeys);
    ApiConfig config;
    config.openRegistration = o.openRegistration;
    config.tokenTTL = o.tokenTTL;
    Api api(**storage, config, systemNow, perAccountSource, perSource);

    HttpOptions http = o.http;
    http.maxConnections = fitConnections(http.maxConnections);
    auto server = HttpServer::create(api, http);
    if (!server) return fail(server.error().text);
    auto port = (*server)->bind(o.host, o.port);
    if (!port) return fail(port.error().text);
    bool v6 = o.host.find(':') != std::string::npos;
    std::printf("listening on %s%s%s:%d\n", v6 ? "[" : "", o.host.c_str(), v6 ? "]" : "", *port);
    std::fflush(stdout);

    std::atomic<bool> served{false};
    std::thread signalThread([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        if (sig == SIGUSR1) return;  // serving has ended on its own
        std::fprintf(stderr, "stopping on signal %d\n", sig);
        // A signal that comes before serving has begun waits for it, or
        // stop() would have nothing to stop.
        while (!served && !(*server)->running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (*server)->stop();
    });
    auto ran = (*server)->run();
    served = true;
    pthread_kill(signalThread.native_handle(), SIGUSR1);
    signalThread.join();
    server->reset();   // no request touches the storage any more
    storage->reset();  // the writer finishes its queue
    if (!ran) return fail(ran.error().text);
    std::fprintf(stderr, "stopped\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::umask(077);  // the database and its WAL are for the server's user only
    std::vector<std::string> args(argv + 1, argv + argc);
    auto cmd = vls::parseCommand(args);
    if (!cmd) {
        std::fprintf(stderr, "error: %s\n\n%s", cmd.error().text.c_str(), vls::kUsage);
        return 2;
    }
    switch (cmd->kind) {
        case vls::Command::Help:
            std::fputs(vls::kUsage, stdout);
            return 0;
        case vls::Command::Code:
            return mintCode(cmd->code);
        case vls::Command::Copy:
            return copy(cmd->copy);
        case vls::Command::Serve:
            return serve(cmd->serve);
    }
    return 2;
}
