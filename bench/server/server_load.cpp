// Load on vl-server over loopback: durable pushes per second and pulls of 100
// revisions per second at 1, 16 and 64 keep-alive connections, with p50/p99
// latency, and the server's resident memory at rest and under load.
//
//   server_load [--seconds S]   (each phase runs S seconds; default 3)
//   server_load --attack [--duration S] [--nice-attackers]
//                               (see attack.h; S: default and at most 60)
//   server_load --engines [--seconds S]
//                               SQLite and PostgreSQL side by side (engines.h)
//
// Starts its own server (port 0, a temporary data directory, plain HTTP on
// 127.0.0.1). Each connection signs in to an account of its own.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "attack.h"
#include "engines.h"
#include "load_support.h"

namespace {

using namespace vlbench;

struct Phase {
    double perSecond = 0, p50ms = 0, p99ms = 0, serverCPUus = 0;  // per request
    long errors = 0, peakRSSKiB = 0;
};

// Runs `conns` connections, each doing `op` until the time is up: back to
// back, or every `pace` when it is given (an offered load, not a saturating one).
template <class Op>
Phase run(int port, pid_t pid, int conns, double seconds, std::vector<httplib::Headers>& auth,
          Op op, Clock::duration pace = {}) {
    std::vector<std::vector<double>> lat(static_cast<std::size_t>(conns));
    std::atomic<long> errors{0};
    std::atomic<bool> stop{false};
    std::atomic<long> peak{0};
    std::thread sampler([&] {
        while (!stop) {
            peak = std::max(peak.load(), memoryKiB(pid, "VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    auto end = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    double cpu0 = cpuSeconds(pid);
    std::vector<std::thread> threads;
    for (int c = 0; c < conns; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client cli("127.0.0.1", port);
            cli.set_keep_alive(true);
            cli.set_tcp_nodelay(true);
            auto& mine = lat[static_cast<std::size_t>(c)];
            auto next = Clock::now();
            for (std::uint64_t i = 0; Clock::now() < end; ++i) {
                if (pace != Clock::duration{}) {
                    next += pace;
                    std::this_thread::sleep_until(next);
                }
                auto t0 = Clock::now();
                bool ok = op(cli, auth[static_cast<std::size_t>(c)], c, i);
                mine.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                if (!ok) ++errors;
            }
        });
    }
    for (auto& t : threads) t.join();
    stop = true;
    sampler.join();
    Latencies s = summarise(lat, seconds);
    Phase p;
    p.perSecond = s.perSecond;
    p.p50ms = s.p50ms;
    p.p99ms = s.p99ms;
    p.errors = errors;
    if (s.count > 0) p.serverCPUus = (cpuSeconds(pid) - cpu0) * 1e6 / static_cast<double>(s.count);
    p.peakRSSKiB = peak;
    return p;
}

void print(const char* phase, int conns, const Phase& p) {
    std::printf("%-24s %5d %10.0f %8.3f %8.3f %6ld %8.1f %13.0f\n", phase, conns, p.perSecond,
                p.p50ms, p.p99ms, p.errors, p.peakRSSKiB / 1024.0, p.serverCPUus);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3, duration = 60;
    bool attack = false, niceAttackers = false, engines = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--attack") attack = true;
        if (a == "--nice-attackers") niceAttackers = true;
        if (a == "--engines") engines = true;
        if (i + 1 < argc && a == "--seconds") seconds = std::atof(argv[i + 1]);
        if (i + 1 < argc && a == "--duration") duration = std::atof(argv[i + 1]);
    }
    if (seconds <= 0 || seconds > 60) seconds = 3;
    if (duration <= 0 || duration > 60) duration = 60;
    if (attack) return runAttack(duration, niceAttackers);
    if (engines) return runEngines(seconds);

    auto dir =
        std::filesystem::temp_directory_path() / ("vl-server-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto srv = startServer((dir / "data").string());

    const int kConns[] = {1, 16, 64};
    // Separate accounts for the two kinds of load, so that every pull
    // returns exactly 100 revisions.
    std::vector<httplib::Headers> pushers, pullers;
    {
        httplib::Client cli("127.0.0.1", srv->port());
        for (int c = 0; c < 64; ++c) pushers.push_back(signIn(cli, c));
        for (int c = 0; c < 64; ++c) pullers.push_back(signIn(cli, 64 + c));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long rest = srv->residentKiB();
    std::printf("vl-server load on 127.0.0.1, %.0f s per phase, %u cores\n", seconds,
                std::thread::hardware_concurrency());
    std::printf("RSS at rest (128 accounts signed in): %.1f MiB\n\n", rest / 1024.0);
    std::printf("%-24s %5s %10s %8s %8s %6s %8s %13s\n", "phase", "conns", "per second", "p50 ms",
                "p99 ms", "errors", "RSS MiB", "server CPU us");

    // Pushes: a new revision (a 300-byte sealed blob) per request, durable.
    std::atomic<std::uint64_t> ids{1};
    for (int conns : kConns) {
        auto p = run(srv->port(), srv->pid(), conns, seconds, pushers,
                     [&](httplib::Client& cli, const httplib::Headers& h, int, std::uint64_t) {
                         auto r = cli.Put("/v1/versions", h, versionBody(ids++, 300), "");
                         return r && r->status == 200;
                     });
        print("push (durable)", conns, p);
    }

    // The same pushes offered at 100 per second on each of 16 connections.
    {
        auto p = run(
            srv->port(), srv->pid(), 16, seconds, pushers,
            [&](httplib::Client& cli, const httplib::Headers& h, int, std::uint64_t) {
                auto r = cli.Put("/v1/versions", h, versionBody(ids++, 300), "");
                return r && r->status == 200;
            },
            std::chrono::milliseconds(10));
        print("push, 100/s per conn", 16, p);
    }

    // Pulls: give every account exactly 100 revisions first, then pull them all.
    {
        std::vector<std::thread> fill;
        for (int c = 0; c < 64; ++c) {
            fill.emplace_back([&, c] {
                httplib::Client cli("127.0.0.1", srv->port());
                cli.set_tcp_nodelay(true);
                auto h = pullers[static_cast<std::size_t>(c)];
                for (int i = 0; i < 100;) {
                    auto r = cli.Put("/v1/versions", h, versionBody(ids++, 300), "");
                    if (r && r->status == 200) ++i;
                }
            });
        }
        for (auto& t : fill) t.join();
    }
    for (int conns : kConns) {
        auto p = run(srv->port(), srv->pid(), conns, seconds, pullers,
                     [&](httplib::Client& cli, const httplib::Headers& h, int, std::uint64_t) {
                         auto r = cli.Get("/v1/versions", h);
                         if (!r || r->status != 200) return false;
                         std::size_t n = 0;
                         for (auto at = r->body.find("\"entryId\""); at != std::string::npos;
                              at = r->body.find("\"entryId\"", at + 1))
                             ++n;
                         return n == 100;
                     });
        print("pull of 100 revisions", conns, p);
    }
    std::printf("\npeak RSS over the run (VmHWM): %.1f MiB\n", srv->peakResidentKiB() / 1024.0);

    srv->terminate();
    std::filesystem::remove_all(dir);
    return 0;
}
