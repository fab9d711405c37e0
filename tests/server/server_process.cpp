/*
 * Starts and controls vl-server child processes for tests. runServerCommand forks and execs the
 * binary with stdout and stderr on pipes, drains both, and reaps the child. ServerProcess forks
 * the server with stderr going to a per-instance log file and reads stdout until the first line,
 * taking the port from after its last colon. Setup failures such as pipe, mkdtemp or a missing
 * port line abort the whole run through die. pid_ becomes -1 once the child is reaped, so
 * terminate, kill9 and the destructor then do nothing.
 */
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vltest {
namespace {

// Numbers the log files, so two ServerProcess objects on the same data folder never share a log.
std::atomic<int> gLogCounter{0};

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "test support: %s\n", why.c_str());
    std::abort();
}

// The pointers point into bin and args, so the vector is usable only while those strings live; the
// final nullptr ends the list, as execv requires.
std::vector<char*> argv(const std::string& bin, const std::vector<std::string>& args) {
    std::vector<char*> v;
    v.push_back(const_cast<char*>(bin.c_str()));
    for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

// Reads everything until EOF.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return out;
}

// The exit code, or 128 plus the signal number for a killed child, or -1 otherwise.
int exitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vl-server-test-XXXXXX";
    if (!::mkdtemp(tmpl.data())) die("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing in the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string serverBinary() {
    return VL_SERVER_BIN;
}

CommandResult runServerCommand(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) die("pipe failed");
    std::string bin = serverBinary();
    auto av = argv(bin, args);
    pid_t pid = ::fork();
    // If execv fails, the child exits with 127, which the parent sees as the exit code.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::execv(bin.c_str(), av.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent closed its write ends first, so each drain reaches EOF once the child exits.
    CommandResult r;
    // The outputs are small; reading one after the other cannot fill a pipe.
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exitCode = exitStatus(status);
    return r;
}

ServerProcess::ServerProcess(std::string dataDir, std::vector<std::string> extra) {
    // The log sits beside the data folder, for example "DIR.log0" for the first instance.
    logPath_ = dataDir + ".log" + std::to_string(gLogCounter++);
    std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--data", dataDir};
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    if (::pipe(out) != 0) die("pipe failed");
    std::string bin = serverBinary();
    auto av = argv(bin, args);
    pid_ = ::fork();
    if (pid_ == 0) {
        // stderr goes to the log file, while the port line arrives on the stdout pipe.
        int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out[1], 1);
        ::dup2(log, 2);
        ::close(out[0]);
        ::execv(bin.c_str(), av.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The first line names the port; wait for it at most 10 s.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        // Each poll waits up to 10 s for more data, so the limit restarts with every read.
        if (::poll(&p, 1, 10000) <= 0) die("vl-server did not report its port: " + log());
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) die("vl-server exited before listening: " + log());
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    firstLine_ = line.substr(0, line.find('\n'));
    port_ = std::atoi(firstLine_.substr(firstLine_.rfind(':') + 1).c_str());
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) kill9();
    std::remove(logPath_.c_str());
}

int ServerProcess::wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Marking the child as reaped stops a later kill or wait on the same pid.
    pid_ = -1;
    return exitStatus(status);
}

int ServerProcess::terminate() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    return wait();
}

void ServerProcess::kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
}

namespace {
// Reads /proc/PID/status, where a line looks like "VmRSS:   1234 kB": it compares the first word,
// skips the rest of the line, and returns 0 when the field or the process is missing.
long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (f >> key) {
        if (key == field + ":") {
            f >> value;
            return value;
        }
        std::getline(f, key);
    }
    return 0;
}
}  // namespace

long ServerProcess::residentKiB() const {
    return statusKiB(pid_, "VmRSS");
}

long ServerProcess::peakResidentKiB() const {
    return statusKiB(pid_, "VmHWM");
}

std::string ServerProcess::log() const {
    std::ifstream f(logPath_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace vltest
