// A scripted proxy on 127.0.0.1 in front of a test's server: it logs every
// request, may answer one itself (to refuse a push, fail a pull, ...), and
// may rewrite the server's answer before passing it on.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback.h"

namespace vl::test {

class Proxy {
  public:
    // Answers the request itself when it returns true.
    using Hook = std::function<bool(const httplib::Request&, httplib::Response&)>;
    // Changes the server's answer on its way back.
    using Rewrite = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit Proxy(int upstreamPort);

    std::string base() const { return front_.base(); }
    void setHook(Hook h);
    void setRewrite(Rewrite r);
    // "METHOD TARGET" for every request so far, and their bodies.
    std::vector<std::string> requests();
    std::vector<std::string> bodies();
    void clearLog();

  private:
    void handle(const httplib::Request& req, httplib::Response& res);

    int upstream_;
    std::mutex mu_;
    Hook hook_;
    Rewrite rewrite_;
    std::vector<std::string> requests_, bodies_;
    LoopbackServer front_;
};

}  // namespace vl::test
