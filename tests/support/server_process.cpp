/*
 * Starts vl-server as a child process with its standard output on a pipe and its standard error in
 * a log file beside the data folder. The constructor reads the first output line, "listening on
 * HOST:PORT", to learn the port and the base URL. The methods that signal the server reap it
 * through wait(), and running() reaps a server that has ended; each sets pid_ to -1, so later
 * calls, including the destructor's kill9, do nothing. Memory figures come from the child's /proc
 * status file while it still runs.
 */
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vl::test {
namespace {

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "test support: %s\n", why.c_str());
    std::abort();
}

// Lines look like "VmRSS:   5120 kB": the key token is compared with field plus ':', and the
// number after it, 5120, is returned. Other lines are skipped to their end. A field that is
// absent, or a status file that cannot be read, gives 0.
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

int exitStatus(int status) {
    // This uses the same convention as runProcess: the exit code, or 128 plus the signal; -1
    // covers any other state.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::string serverBinary() {
#ifdef VL_SERVER_BIN
    return VL_SERVER_BIN;
#else
    const char* bin = std::getenv("VL_SERVER_BIN");
    return bin != nullptr ? bin : "";
#endif
}

bool haveServer() {
    return !serverBinary().empty();
}

std::vector<std::string> openServerFlags() {
    // Setting both failure limits to 100000 keeps tests that sign in many times from being
    // throttled.
    return {"--open-registration", "--max-failures", "100000", "--max-address-failures", "100000"};
}

ProcessResult runServer(const std::vector<std::string>& args) {
    return runProcess(serverBinary(), args, {}, "");
}

ServerProcess::ServerProcess(std::string dataDir, std::vector<std::string> extra) {
    const std::string bin = serverBinary();
    if (bin.empty()) die("no vl-server: VL_SERVER_BIN is not set");
    logPath_ = dataDir + ".log";
    // Port 0 lets the system pick a free port, which the server then reports. extra follows the
    // defaults, so a later --listen in extra takes effect instead.
    std::vector<std::string> args = {bin, "--listen", "127.0.0.1:0", "--data", dataDir};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) die("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) die("fork failed");
    if (pid_ == 0) {
        // The log is opened in the child, after fork, with O_TRUNC, so each start begins a fresh
        // log. If opening fails, standard error is left as inherited.
        int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(out[1], STDOUT_FILENO);
        if (log >= 0) ::dup2(log, STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The first line names the address; wait for it at most 10 s.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    // Output is read until a newline arrives. Each poll waits up to 10 s, and a closed pipe means
    // the server exited before reporting.
    while (line.find('\n') == std::string::npos) {
        if (::poll(&p, 1, 10000) <= 0) die("vl-server did not report its port: " + log());
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) die("vl-server exited before listening: " + log());
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    firstLine_ = line.substr(0, line.find('\n'));
    // A trailing carriage return is dropped, so a line ending in "\r\n" parses the same way.
    if (!firstLine_.empty() && firstLine_.back() == '\r') firstLine_.pop_back();
    auto colon = firstLine_.rfind(':');
    if (firstLine_.rfind("listening on ", 0) != 0 || colon == std::string::npos)
        die("vl-server did not start: \"" + firstLine_ + "\"");
    port_ = std::atoi(firstLine_.c_str() + colon + 1);
}

ServerProcess::~ServerProcess() {
    // The server is killed before its log is removed, because a running server could still be
    // writing to the log.
    kill9();
    std::remove(logPath_.c_str());
}

std::string ServerProcess::base() const {
    // The address is whatever follows the "listening on " prefix that the constructor checked.
    return "http://" + firstLine_.substr(std::string("listening on ").size());
}

int ServerProcess::wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Once reaped, the pid must not be signalled again, so every later call sees no process.
    pid_ = -1;
    return exitStatus(status);
}

bool ServerProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // waitpid returns the pid only for a child that has ended; any other result counts as still
    // running.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
}

int ServerProcess::terminate() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    return wait();
}

void ServerProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // 50 checks 10 ms apart give the server about half a second to end after SIGTERM before it is
    // killed.
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        ::usleep(10'000);
    }
    kill9();
}

void ServerProcess::kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
}

long ServerProcess::residentKiB() const {
    // VmRSS is the current resident size. Once the server has been reaped, pid_ is -1, no status
    // file matches, and the result is 0.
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

}  // namespace vl::test
