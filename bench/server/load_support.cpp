/*
 * Helpers for the benchmark drivers: they start a server child, read its CPU time and memory from
 * /proc, turn per-connection latency samples into throughput and percentiles, and build request
 * bodies and signed-in accounts. enrol performs register then login and returns the bearer headers
 * that every later request carries; signIn keeps only those headers.
 */
#include "load_support.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "vault/crypto.h"
#include "vault/json.h"
#include "vault/records.h"

namespace vlbench {

std::unique_ptr<vl::test::ServerProcess> startServer(const std::string& dataDir,
                                                     const std::vector<std::string>& extra) {
    // VL_SERVER_BIN in the environment measures another build of the server.
    ::setenv("VL_SERVER_BIN", VL_BENCH_SERVER_BIN, 0);
    std::vector<std::string> flags = {"--open-registration"};
    flags.insert(flags.end(), extra.begin(), extra.end());
    return std::make_unique<vl::test::ServerProcess>(dataDir, flags);
}

// CPU time (user + system) the process has used, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Cutting after the last ')' skips the command name, which may contain spaces; rest then
    // starts at field 3, so field 14 lands at index 11.
    auto rest = stat.substr(stat.rfind(')') + 2);
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < rest.size()) {
        auto sp = rest.find(' ', at);
        fields.push_back(rest.substr(at, sp - at));
        if (sp == std::string::npos) break;
        at = sp + 1;
    }
    // utime and stime are fields 14 and 15 of the whole line.
    return (std::stod(fields[11]) + std::stod(fields[12])) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Resident set size of a process in KiB (VmRSS or VmHWM).
long memoryKiB(pid_t pid, const char* field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    // The first token of each line is compared with the field name plus a colon, and getline
    // discards the rest of a non-matching line; a missing field or unreadable file gives 0.
    while (f >> key) {
        if (key == std::string(field) + ":") {
            f >> value;
            return value;
        }
        std::getline(f, key);
    }
    return 0;
}

Latencies summarise(const std::vector<std::vector<double>>& perConnection, double seconds) {
    std::vector<double> all;
    for (const auto& l : perConnection) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    Latencies s;
    s.count = all.size();
    // Divides by the planned phase length, not the measured time.
    s.perSecond = static_cast<double>(all.size()) / seconds;
    if (!all.empty()) {
        // With 200 samples p50 is index 100 and p99 index 198; the min keeps the index in range,
        // so a single sample serves as both. No samples leaves both at 0.
        s.p50ms = all[all.size() / 2];
        s.p99ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return s;
}

vl::Bytes random(std::size_t n) {
    vl::Bytes b(n);
    vl::randomBytes(b);
    return b;
}

std::string hexID(std::uint64_t i) {
    char buf[32];
    // Always 24 zero-padded lowercase hex digits, e.g. 255 becomes twenty-two zeros followed by
    // ff.
    std::snprintf(buf, sizeof buf, "%024llx", static_cast<unsigned long long>(i));
    return buf;
}

std::string versionBody(std::uint64_t id, std::size_t blob) {
    vl::Version v;
    v.EntryID = hexID(id);
    // N = 1 makes each body the first revision of its entry, so callers pass a new id on each
    // call.
    v.N = 1;
    v.Blob = random(blob);
    v.CreatedAt = vl::Time::nowUTC();
    return vl::json::encode(v);
}

std::string loginBody(const vl::Bytes& auth, const std::string& email) {
    vl::json::Writer l;
    l.beginObject();
    l.key("auth");
    l.bytes(auth);
    l.key("email");
    l.string(email);
    l.endObject();
    return l.str();
}

httplib::Headers signIn(httplib::Client& cli, int n) {
    return enrol(cli, n).bearer;
}

BenchAccount enrol(httplib::Client& cli, int n) {
    vl::Header h;
    // The pid in the address keeps accounts of separate runs apart, and n keeps them apart within
    // one run.
    h.Email = "load" + std::to_string(n) + "-" + std::to_string(::getpid()) + "@example.org";
    h.Kdf = vl::KDF{random(16), 1, 8, 1};
    h.WrappedKey = random(72);
    auto auth = random(32);
    vl::json::Writer w;
    w.beginObject();
    w.key("auth");
    w.bytes(auth);
    w.key("code");
    w.string("");
    w.key("header");
    vl::write(w, h);
    w.endObject();
    auto r = cli.Post("/v1/register", w.str(), "");
    auto res = cli.Post("/v1/login", loginBody(auth, h.Email), "");
    // Only a missing register reply or a failed or non-200 login ends the process.
    if (!r || !res || res->status != 200) {
        std::fprintf(stderr, "sign-in failed\n");
        std::exit(1);
    }
    std::string token;
    (void)vl::json::parse(res->body, [&](vl::json::Value v) {
        return vl::json::readObject(
            v, {"token"}, [&](std::size_t, vl::json::Value t) { return vl::json::read(t, token); });
    });
    return {h.Email, auth, {{"Authorization", "Bearer " + token}}};
}

}  // namespace vlbench
