// Loopback servers for the sync client's tests: a scripted HTTP server on
// 127.0.0.1, a port where nothing listens, and a port that accepts
// connections but never answers.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace vl::test {

// An httplib server on 127.0.0.1 with a free port, serving on its own thread
// until destroyed. Register handlers on `http` before calling start().
class LoopbackServer {
  public:
    LoopbackServer() = default;
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer();

    void start();
    int port() const { return port_; }
    // "http://127.0.0.1:PORT"
    std::string base() const;

    httplib::Server http;

  private:
    void warmUp();

    int port_ = 0;
    std::thread thread_;
};

// A TCP port on 127.0.0.1 that refuses connections (bound, then released).
int deadPort();

// A listening socket on 127.0.0.1 that never accepts: connections complete in
// the kernel's backlog and no byte is ever answered.
class SilentServer {
  public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return port_; }
    std::string base() const;

  private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace vl::test
