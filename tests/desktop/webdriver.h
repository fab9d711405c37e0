// A minimal WebDriver client for vl-desktop --automation: starts
// WebKitWebDriver on a free loopback port, opens one session on the program
// and runs scripts in its page. Used by the window tests and the benchmarks.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vault/json.h"
#include "vault/result.h"

namespace httplib {
class Client;
}

namespace vl::desktop::test {

struct Spawned {
    pid_t pid = -1;
    int stderrFd = -1;  // the child's standard error
};

// Starts args with the environment env (entries "NAME=value").
Spawned spawn(const std::vector<std::string>& args, const std::vector<std::string>& env);
std::string readAll(int fd);
// This process's environment without the named variables.
std::vector<std::string> environmentWithout(std::initializer_list<std::string_view> names);
// Every process below root, children first.
std::vector<pid_t> descendants(pid_t root);
// The process's short name.
std::string processName(pid_t pid);

class WebDriverSession {
  public:
    ~WebDriverSession();
    // Starts the driver with env and opens a session on `binary --automation`.
    static Result<std::unique_ptr<WebDriverSession>> start(const std::string& binary,
                                                           const std::vector<std::string>& env);
    // Runs an async script (its last argument is the callback); the JSON text
    // of the value it hands back.
    std::string executeAsync(const std::string& script);
    // The screenshot's PNG bytes.
    Result<Bytes> screenshot();
    pid_t driverPid() const { return driver_.pid; }
    // The program the driver started (a process named vl-desktop below the
    // driver), or -1.
    pid_t programPid() const;
    // Ends the session, which closes the window.
    void quit();

  private:
    WebDriverSession() = default;
    Spawned driver_;
    std::unique_ptr<httplib::Client> http_;
    std::string session_;
};

}  // namespace vl::desktop::test
