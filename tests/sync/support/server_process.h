// The real vl-server, started for one test on 127.0.0.1 with a fresh data
// directory and open registration, and stopped when the object goes away.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "test_vault.h"

namespace vl::test {

// True when the tests were built together with vl-server.
bool haveServer();

class ServerProcess {
  public:
    explicit ServerProcess(std::vector<std::string> extraArgs = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT"
    std::string base() const;
    // Stops the server (SIGTERM, then waits for it).
    void stop();

  private:
    TempDir data_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace vl::test
