// While 1,000 slow-header sockets, 16 header-flood clients and one
// password-guessing client run, 16 honest clients push a revision, pull what
// is new and now and then sign in. Reported: the honest latencies (p50/p99),
// errors, the server's peak resident memory, and whether it stayed up. The
// attackers use their own loopback source addresses (127.0.2.0/24 and up),
// as distinct hosts would; the honest clients share 127.0.0.1.
#include "attack.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "load_support.h"

namespace vlbench {
namespace {

constexpr int kSlowSockets = 1000;
constexpr int kSlowSources = 20;  // 50 sockets each, under the per-source cap
constexpr int kFlooders = 16;
constexpr std::size_t kFloodBytesPerConnection = 100 << 20;
constexpr int kHonest = 16;

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// A blocking TCP connection from `source` to 127.0.0.1:port; -1 on failure.
int connectFrom(const std::string& source, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// The status of one request on a fresh connection; 0 when none came.
int oneRequest(int fd, const std::string& request) {
    if (!sendAll(fd, request.data(), request.size())) return 0;
    std::string got;
    char buf[4096];
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (got.find("\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return 0;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got.size() > 12 ? std::atoi(got.substr(9, 3).c_str()) : 0;
}

std::string escapeQuery(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string serverTimeOf(const std::string& body) {
    auto at = body.find("\"serverTime\":\"");
    if (at == std::string::npos) return "";
    at += 14;
    return body.substr(at, body.find('"', at) - at);
}

// With --nice-attackers the attacking threads run at nice 10: on a machine
// where attacker and server share two cores, this keeps the attackers' own
// sending out of the honest figures (a real attacker sends from elsewhere).
bool gNiceAttackers = false;
void attackerPriority() {
    if (gNiceAttackers) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

struct Counters {
    std::atomic<long> slowCuts{0}, slowOpenFailures{0};
    std::atomic<long> floodConnections{0}, floodMiB{0}, floodAnswered431{0};
    std::atomic<long> guesses{0}, guesses401{0}, guesses429{0}, guessOther{0};
};

void slowHeads(int port, const std::atomic<bool>& stop, Counters& n) {
    std::vector<int> fds(kSlowSockets, -1);
    auto source = [](int i) { return "127.0.2." + std::to_string(1 + i % kSlowSources); };
    const std::string start = "GET /v1/prelogin?email=x HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    while (!stop) {
        for (int i = 0; i < kSlowSockets && !stop; ++i) {
            int& fd = fds[static_cast<std::size_t>(i)];
            char probe;
            if (fd >= 0 && ::recv(fd, &probe, 1, MSG_DONTWAIT) == 0) {  // cut by the server
                ::close(fd);
                fd = -1;
                ++n.slowCuts;
            }
            if (fd < 0) {
                fd = connectFrom(source(i), port);
                if (fd < 0 || !sendAll(fd, start.data(), start.size())) {
                    if (fd >= 0) ::close(fd);
                    fd = -1;
                    ++n.slowOpenFailures;
                }
                continue;
            }
            if (!sendAll(fd, "a", 1)) {  // one byte of an endless header line
                ::close(fd);
                fd = -1;
                ++n.slowCuts;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

void headerFlood(int port, int which, const std::atomic<bool>& stop, Counters& n) {
    std::string source = "127.0.3." + std::to_string(1 + which);
    std::string chunk;
    while (chunk.size() < (64 << 10)) chunk += "X-Flood: " + std::string(90, 'f') + "\r\n";
    while (!stop) {
        int fd = connectFrom(source, port);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        ++n.floodConnections;
        std::string start = "GET /v1/prelogin?email=x HTTP/1.1\r\nHost: x\r\n";
        bool open = sendAll(fd, start.data(), start.size());
        std::size_t sent = 0;
        while (open && !stop && sent < kFloodBytesPerConnection) {
            open = sendAll(fd, chunk.data(), chunk.size());
            if (open) sent += chunk.size();
        }
        n.floodMiB += static_cast<long>(sent >> 20);
        char buf[256];
        timeval tv{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got > 12 && std::string(buf + 9, 3) == "431") ++n.floodAnswered431;
        ::close(fd);
    }
}

// Wrong sign-ins from 1,024 source addresses, half of them at the honest
// accounts, half at made-up e-mails that fill the throttle's table.
void guessPasswords(int port, const std::vector<BenchAccount>& honest,
                    const std::atomic<bool>& stop, Counters& n) {
    for (long i = 0; !stop; ++i) {
        std::string source =
            "127.0." + std::to_string(4 + (i / 256) % 4) + "." + std::to_string(i % 256);
        std::string email = i % 2 ? honest[static_cast<std::size_t>(i / 2) % honest.size()].email
                                  : "guess" + std::to_string(i) + "@example.org";
        std::string body = loginBody(random(32), email);
        std::string req =
            "POST /v1/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        int fd = connectFrom(source, port);
        int status = fd >= 0 ? oneRequest(fd, req) : 0;
        if (fd >= 0) ::close(fd);
        ++n.guesses;
        if (status == 401)
            ++n.guesses401;
        else if (status == 429)
            ++n.guesses429;
        else
            ++n.guessOther;
    }
}

struct HonestResult {
    std::vector<double> push, pull, login;
    long errors = 0;
    std::vector<double> every() const {
        std::vector<double> v = push;
        v.insert(v.end(), pull.begin(), pull.end());
        v.insert(v.end(), login.begin(), login.end());
        return v;
    }
};

void honestClient(int port, const BenchAccount& a, const std::atomic<bool>& stop,
                  std::atomic<std::uint64_t>& ids, HonestResult& out) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    auto bearer = a.bearer;
    std::string cursor;
    auto ms = [](Clock::time_point t0) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    for (int i = 0; !stop; ++i) {
        auto t0 = Clock::now();
        auto r = cli.Put("/v1/versions", bearer, versionBody(ids++, 300), "");
        out.push.push_back(ms(t0));
        if (!r || r->status != 200) {
            ++out.errors;
            continue;
        }
        std::string path = "/v1/versions";
        if (!cursor.empty()) path += "?after=" + escapeQuery(cursor);
        cursor = serverTimeOf(r->body);
        t0 = Clock::now();
        auto p = cli.Get(path, bearer);
        out.pull.push_back(ms(t0));
        if (!p || p->status != 200) ++out.errors;
        if (i % 25 == 0) {  // the owner signs in while others guess at the account
            t0 = Clock::now();
            auto l = cli.Post("/v1/login", loginBody(a.auth, a.email), "");
            out.login.push_back(ms(t0));
            if (!l || l->status != 200) ++out.errors;
        }
    }
}

// Prints the figures; answers the p99.
double printLatency(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) {
        std::printf("  %-8s none\n", what);
        return 0;
    }
    std::printf("  %-8s %7zu requests   p50 %8.3f ms   p99 %8.3f ms   max %8.3f ms\n", what,
                v.size(), v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)],
                v.back());
    return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// The honest clients for `seconds`; their figures together.
HonestResult honestPhase(int port, const std::vector<BenchAccount>& honest, double seconds,
                         std::atomic<std::uint64_t>& ids) {
    std::atomic<bool> stop{false};
    std::vector<HonestResult> results(honest.size());
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < honest.size(); ++i)
        clients.emplace_back([&, i] { honestClient(port, honest[i], stop, ids, results[i]); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : clients) t.join();
    HonestResult all;
    for (auto& r : results) {
        all.push.insert(all.push.end(), r.push.begin(), r.push.end());
        all.pull.insert(all.pull.end(), r.pull.begin(), r.pull.end());
        all.login.insert(all.login.end(), r.login.begin(), r.login.end());
        all.errors += r.errors;
    }
    return all;
}

}  // namespace

int runAttack(double seconds, bool niceAttackers) {
    gNiceAttackers = niceAttackers;
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ::getrlimit(RLIMIT_NOFILE, &lim);
    std::printf("vl-server under attack on loopback, %.0f s, %u cores%s\n", seconds,
                std::thread::hardware_concurrency(), niceAttackers ? ", attackers at nice 10" : "");
    std::printf("open-file limit of this process and the server (ulimit -n): %llu\n",
                static_cast<unsigned long long>(lim.rlim_cur));
    if (lim.rlim_cur < kSlowSockets + 200)
        std::printf("warning: too few file descriptors for %d slow sockets\n", kSlowSockets);
    std::printf("load average before: %s\n", loadAverage().c_str());

    auto dir =
        std::filesystem::temp_directory_path() / ("vl-server-attack-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto srv = startServer((dir / "data").string());
    std::vector<BenchAccount> honest;
    {
        httplib::Client cli("127.0.0.1", srv->port());
        for (int i = 0; i < kHonest; ++i) honest.push_back(enrol(cli, i));
    }
    long restKiB = srv->residentKiB();

    // The same honest load first without the attack, for a ratio measured
    // in one run on a shared machine.
    double quietSeconds = std::min(10.0, seconds / 2);
    std::atomic<std::uint64_t> ids{1};
    double cpu0 = cpuSeconds(srv->pid());
    HonestResult quiet = honestPhase(srv->port(), honest, quietSeconds, ids);
    double quietCPU = (cpuSeconds(srv->pid()) - cpu0) / quietSeconds;

    std::atomic<bool> stopAttack{false}, stopSampling{false};
    Counters n;
    std::vector<std::thread> attackers;
    attackers.emplace_back([&] {
        attackerPriority();
        slowHeads(srv->port(), stopAttack, n);
    });
    for (int i = 0; i < kFlooders; ++i)
        attackers.emplace_back([&, i] {
            attackerPriority();
            headerFlood(srv->port(), i, stopAttack, n);
        });
    attackers.emplace_back([&] {
        attackerPriority();
        guessPasswords(srv->port(), honest, stopAttack, n);
    });

    std::atomic<long> peakKiB{0};
    std::thread sampler([&] {
        while (!stopSampling) {
            peakKiB = std::max(peakKiB.load(), srv->residentKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // The slow sockets take a moment to open; honest traffic starts once
    // the attack is in place.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    cpu0 = cpuSeconds(srv->pid());
    double honestSeconds = std::max(seconds - 2, 1.0);
    HonestResult all = honestPhase(srv->port(), honest, honestSeconds, ids);
    double attackCPU = (cpuSeconds(srv->pid()) - cpu0) / honestSeconds;
    stopAttack = true;
    for (auto& t : attackers) t.join();
    stopSampling = true;
    sampler.join();

    bool alive = srv->running();
    httplib::Client after("127.0.0.1", srv->port());
    auto check = after.Post("/v1/login", loginBody(honest[0].auth, honest[0].email), "");
    bool answering = alive && check && check->status == 200;
    long hwm = srv->peakResidentKiB();
    long peak = std::max(peakKiB.load(), hwm);

    std::printf("\nhonest clients without the attack (%.0f s):\n", quietSeconds);
    printLatency("push", quiet.push);
    printLatency("pull", quiet.pull);
    printLatency("sign-in", quiet.login);
    double quietP99 = printLatency("all", quiet.every());
    std::printf("  errors   %ld; server CPU %.2f cores\n", quiet.errors, quietCPU);
    std::printf("\nattack:\n");
    std::printf(
        "  slow-header sockets: %d from %d sources; %ld cut by the server, %ld opens refused\n",
        kSlowSockets, kSlowSources, n.slowCuts.load(), n.slowOpenFailures.load());
    std::printf("  header floods: %d clients, %ld connections, %ld MiB offered, %ld answered 431\n",
                kFlooders, n.floodConnections.load(), n.floodMiB.load(), n.floodAnswered431.load());
    std::printf("  wrong sign-ins: %ld (401: %ld, 429: %ld, other: %ld) from 1024 sources\n",
                n.guesses.load(), n.guesses401.load(), n.guesses429.load(), n.guessOther.load());
    std::printf("honest clients during the attack (%d, keep-alive, from 127.0.0.1, %.0f s):\n",
                kHonest, std::max(seconds - 2, 1.0));
    printLatency("push", all.push);
    printLatency("pull", all.pull);
    printLatency("sign-in", all.login);
    double p99 = printLatency("all", all.every());
    std::printf("  errors   %ld; server CPU %.2f cores\n", all.errors, attackCPU);
    std::printf("  p99 under attack / p99 without: %.2f\n", quietP99 > 0 ? p99 / quietP99 : 0.0);
    std::printf("server: RSS at rest %.1f MiB, peak %.1f MiB; %s\n", restKiB / 1024.0,
                peak / 1024.0,
                answering ? "stayed up and answers" : (alive ? "up but not answering" : "DIED"));
    std::printf("load average after: %s\n", loadAverage().c_str());
    std::printf(
        "targets: honest p99 < 100 ms: %s (%.3f ms); peak RSS < 256 MiB: %s; no crash: %s\n",
        p99 < 100 ? "met" : "MISSED", p99, peak < 256 * 1024 ? "met" : "MISSED",
        alive ? "met" : "MISSED");

    srv->terminate();
    std::filesystem::remove_all(dir);
    return alive ? 0 : 1;
}

}  // namespace vlbench
