// The HTTP(S) front of the server, built for exposure to the internet: one
// event-driven connection thread (libmicrohttpd on epoll, TLS through GnuTLS)
// holds every connection, and only complete requests reach the worker
// threads, so a slow or idle client never holds a worker.
//
// Bounds, each a setting (see HttpOptions):
//   - the request head: at most `maxHeaderLines` header lines and about
//     `maxHeadBytes` bytes (431 beyond), complete within `headTimeout`;
//   - the body: at most `maxBodyBytes` (413; a body declared at up to four
//     times that is read and dropped first, a larger one is refused at
//     once and its connection closed), at `minBodyRate` bytes per
//     second after a grace of `headTimeout`; the bodies being received
//     together hold at most `maxBodyMemory` bytes (503 beyond);
//   - connections: `maxConnections` in all, `maxSourceConnections` per
//     source (an IPv4 address or an IPv6 /64); an idle keep-alive connection
//     is closed after `idleTimeout`, and so is one whose peer stops reading;
//   - requests waiting for a worker: `maxQueued` (503 beyond);
//   - the listen backlog: the system's maximum.
// A connection past a deadline is closed without an answer.
//
// One log line per request goes to standard error (time, method, path without
// query, status, duration). Bodies, tokens, keys and e-mails are never logged.
#pragma once

#include <memory>
#include <string>

#include "api.h"
#include "http_options.h"
#include "vault/result.h"

namespace vls {

class HttpServer {
  public:
    // Loads the certificate and key when given ("cannot load the TLS
    // certificate or key" otherwise).
    static vl::Result<std::unique_ptr<HttpServer>> create(const Api& api, const HttpOptions& o);
    ~HttpServer();

    // Binds the listening socket; answers the port (the chosen one for 0).
    vl::Result<int> bind(const std::string& host, int port);
    // Serves until stop(); then answers the requests being handled (for at
    // most 10 seconds), refuses new ones with 503, and returns.
    vl::Status run();
    // Safe from any thread. Has no effect before run() has started serving.
    void stop();
    bool running() const;

    struct Impl;

  private:
    HttpServer() = default;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vls
