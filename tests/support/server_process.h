// The real vl-server for tests and benchmarks: started as a child process on
// loopback with a port of its own choosing and a data folder of the caller's,
// and its one-shot commands.
//
// A server that does not start aborts the test binary: every test after it
// would fail for the same reason.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "run_process.h"

namespace vl::test {

// The vl-server to run: VL_SERVER_BIN as built into the test, else the
// environment's VL_SERVER_BIN; empty when neither names one.
std::string serverBinary();
bool haveServer();

// Open registration, and sign-in throttles far above what any test does.
std::vector<std::string> openServerFlags();

// Runs vl-server with `args` to completion.
ProcessResult runServer(const std::vector<std::string>& args);

class ServerProcess {
  public:
    // Starts vl-server --listen 127.0.0.1:0 --data DATADIR and then `extra`
    // (a later --listen wins), with its standard error in DATADIR.log, and
    // waits up to 10 s for the "listening on" line.
    explicit ServerProcess(std::string dataDir, std::vector<std::string> extra = {});
    ~ServerProcess();  // kills it if it still runs
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The server's resident memory now (VmRSS) and at its peak (VmHWM), in KiB.
    long residentKiB() const;
    long peakResidentKiB() const;
    // "http://" and the address the server reported: "http://127.0.0.1:PORT".
    std::string base() const;
    // "listening on ADDRESS"
    const std::string& firstLine() const { return firstLine_; }
    // Whether the server still runs; one that has ended is reaped.
    bool running();
    // SIGTERM, then waits; the exit status (or 128+signal).
    int terminate();
    // SIGTERM, and SIGKILL when it has not ended half a second later: a
    // graceful stop waits for idle keep-alive connections.
    void stop();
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

}  // namespace vl::test
