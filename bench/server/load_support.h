// Shared by the server benchmarks: the server as a child process, its CPU
// time and memory from /proc, and accounts made over the API.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server_process.h"
#include "vault/json.h"

namespace vlbench {

using Clock = std::chrono::steady_clock;

// vl-server on 127.0.0.1, port 0, open registration and the default sign-in
// throttle, then the `extra` flags; the binary named by $VL_SERVER_BIN when
// set, else the one built here.
std::unique_ptr<vl::test::ServerProcess> startServer(const std::string& dataDir,
                                                     const std::vector<std::string>& extra = {});
// CPU time (user + system) the process has used, in seconds.
double cpuSeconds(pid_t pid);
// A /proc/PID/status field in KiB ("VmRSS", "VmHWM"); 0 when gone.
long memoryKiB(pid_t pid, const char* field);

// What one timed phase gave: requests per second, and the median and 99th
// percentile of every connection's request latencies (ms).
struct Latencies {
    std::size_t count = 0;
    double perSecond = 0, p50ms = 0, p99ms = 0;
};
Latencies summarise(const std::vector<std::vector<double>>& perConnection, double seconds);

vl::Bytes random(std::size_t n);
std::string hexID(std::uint64_t i);
// A revision of a fresh entry with a random blob of `blob` bytes, as JSON.
std::string versionBody(std::uint64_t id, std::size_t blob);
std::string loginBody(const vl::Bytes& auth, const std::string& email);

struct BenchAccount {
    std::string email;
    vl::Bytes auth;
    httplib::Headers bearer;
};
// Registers a fresh account and signs in; exits when that fails.
BenchAccount enrol(httplib::Client& cli, int n);
httplib::Headers signIn(httplib::Client& cli, int n);

}  // namespace vlbench
