// The HTTP(S) front of the server: cpp-httplib with TCP_NODELAY, long
// keep-alive, a bounded request body, a fixed pool of worker threads, and
// one log line per request (time, method, path without query, status,
// duration). Bodies, tokens, keys and e-mails are never logged.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "api.h"
#include "vault/result.h"

namespace httplib {
class Server;
}

namespace vls {

struct HttpOptions {
    std::string tlsCert, tlsKey;  // both empty: plain HTTP
    std::size_t threads = 64;
    std::size_t maxBodyBytes = 2 << 20;
};

class HttpServer {
  public:
    static vl::Result<std::unique_ptr<HttpServer>> create(const Api& api, const HttpOptions& o);
    ~HttpServer();

    // Binds the listening socket; answers the port (the chosen one for 0).
    vl::Result<int> bind(const std::string& host, int port);
    // Serves until stop(); then finishes the requests in flight and returns.
    vl::Status run();
    // Safe from any thread. Has no effect before run() has started serving.
    void stop();
    bool running() const;

  private:
    HttpServer() = default;
    std::unique_ptr<httplib::Server> svr_;
};

}  // namespace vls
