// Small fixtures for the desktop tests: cheap key derivation, a temporary
// folder, environment overrides and loopback servers that misbehave.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_vault.h"
#include "vault/records.h"

namespace vl::desktop::test {

// Cheap key derivation and a temporary folder, shared with the other suites.
using vl::test::fastKDF;
using vl::test::TempDir;

// Sets (or, with nullopt, unsets) an environment variable for its lifetime.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// A loopback address on which nothing listens: connections are refused.
std::string refusingAddress();

// Accepts connections on 127.0.0.1 and never answers until release().
class StalledServer {
  public:
    StalledServer();
    ~StalledServer();
    std::string address() const;
    // Waits (at most 10 s) until a client has connected.
    bool waitForClient();
    // Closes every connection: the client sees the exchange fail.
    void release();

  private:
    void loop();
    int port_ = 0;  // before listener_: the listener's set-up fills it in
    int listener_ = -1;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<int> clients_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vl::desktop::test
