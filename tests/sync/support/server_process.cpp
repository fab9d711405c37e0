#include "support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vl::test {

bool haveServer() {
#ifdef VL_SERVER_BIN
    return true;
#else
    return false;
#endif
}

ServerProcess::ServerProcess(std::vector<std::string> extraArgs) {
#ifdef VL_SERVER_BIN
    std::vector<std::string> args = {VL_SERVER_BIN,    "--listen",         "127.0.0.1:0",
                                     "--data",         data_.file("data"), "--open-registration",
                                     "--max-failures", "100000",           "--max-address-failures",
                                     "100000"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::string logPath = data_.file("server.log");
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        // The request log goes to a file in the data directory, not the test's output.
        int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // If the log cannot be opened, the child keeps the inherited stderr.
        if (log >= 0) ::dup2(log, STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // The pointers come from args, which lives on in the child until execv replaces the
        // process.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The first line is "listening on 127.0.0.1:PORT".
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    auto colon = line.rfind(':');
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        // The child is stopped before throwing so that no server outlives the failed start.
        stop();
        throw std::runtime_error("vl-server did not start: \"" + line + "\"");
    }
    port_ = std::atoi(line.c_str() + colon + 1);
#else
    (void)extraArgs;
    throw std::runtime_error("built without vl-server");
#endif
}

ServerProcess::~ServerProcess() {
    stop();
}

void ServerProcess::stop() {
    // stop resets pid_ to -1 after reaping the child, so a second call returns here.
    if (pid_ <= 0) return;
    // A graceful stop waits for idle keep-alive connections; a test's data
    // directory is thrown away anyway, so do not wait long for it.
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Fifty polls 10 ms apart give the server about half a second to exit before it is killed.
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        ::usleep(10'000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string ServerProcess::base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace vl::test
