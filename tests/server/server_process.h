// Test support: a temporary directory, the vl-server binary started as a
// child process on 127.0.0.1 with port 0, and one-shot runs of its commands.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vltest {

// A fresh directory under $TMPDIR (or /tmp), removed with its content.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::string serverBinary();

struct CommandResult {
    int exitCode = -1;
    std::string out, err;
};
// Runs vl-server with `args` to completion.
CommandResult runServerCommand(const std::vector<std::string>& args);

class ServerProcess {
  public:
    // Starts vl-server --listen 127.0.0.1:0 --data DIR plus `extra`, and waits
    // for its "listening on" line. Aborts the test run if it does not come.
    ServerProcess(std::string dataDir, std::vector<std::string> extra = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The server's resident memory now (VmRSS) and at its peak (VmHWM), in KiB.
    long residentKiB() const;
    long peakResidentKiB() const;
    const std::string& firstLine() const { return firstLine_; }
    // SIGTERM, then waits; the exit status (or 128+signal).
    int terminate();
    // SIGKILL, then waits.
    void kill9();
    // Everything the server wrote to standard error so far.
    std::string log() const;

  private:
    int wait();
    pid_t pid_ = -1;
    int port_ = 0;
    std::string firstLine_;
    std::string logPath_;
};

}  // namespace vltest
