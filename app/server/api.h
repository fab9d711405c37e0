// The six endpoints under /v1/, independent of the HTTP library: a request
// comes in as method, path, query, headers of interest and body, and leaves
// as a status with a JSON body or a short lower-case error text.
//
//   POST /v1/register  {"auth","code","header"}         201
//   GET  /v1/prelogin?email=E                          200 the account's KDF
//   POST /v1/login     {"auth","email"}                 200 {"token","header"}
//   GET  /v1/versions[?after=RFC3339]  (bearer token)   200 [Version...]
//   PUT  /v1/versions  Version         (bearer token)   200 the recorded Version
//   POST /v1/password  {"auth","email","header","old"}  204
//
// Unknown paths answer 404, known paths with another method 405. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "clock.h"
#include "storage.h"
#include "throttle.h"
#include "vault/limits.h"

namespace vls {

struct ApiLimits {
    std::size_t maxBlobBytes = vl::kMaxBlobBytes;  // a sealed revision; the client's bound too
    std::size_t maxEntryIDBytes = 64;
    std::size_t maxEmailBytes = 320;
    std::size_t maxCodeBytes = 256;
};

struct ApiConfig {
    bool openRegistration = false;  // any code, empty included, is accepted
    std::chrono::nanoseconds tokenTTL = std::chrono::minutes(15);
    ApiLimits limits;
};

struct ApiRequest {
    std::string method;                             // HEAD is answered as GET
    std::string path;                               // without the query
    std::multimap<std::string, std::string> query;  // decoded
    std::string authorization;                      // the Authorization header
    std::string remoteAddr;                         // the client's IP address
    std::string body;
};

struct ApiResponse {
    int status = 200;
    std::string body;
    bool json = false;     // else a plain-text error
    std::string allow;     // the Allow header of a 405
    std::string internal;  // for the log: why a 500 happened; never sent
};

class Api {
  public:
    // The throttles count failed sign-ins and password changes per (account,
    // source) and per source (see source.h): failures from one source never
    // hold back another source, so nobody can lock an owner out from afar.
    Api(Storage& storage, ApiConfig config, WallClock now, Throttle& perAccountSource,
        Throttle& perSource);

    ApiResponse handle(const ApiRequest& req) const;

  private:
    ApiResponse registerAccount(const ApiRequest& req) const;
    ApiResponse prelogin(const ApiRequest& req) const;
    ApiResponse login(const ApiRequest& req) const;
    ApiResponse pull(const ApiRequest& req) const;
    ApiResponse push(const ApiRequest& req) const;
    ApiResponse changePassword(const ApiRequest& req) const;
    vl::Result<std::int64_t> bearerAccount(const ApiRequest& req) const;

    Storage& storage_;
    ApiConfig config_;
    WallClock now_;
    Throttle& perAccountSource_;
    Throttle& perSource_;
};

}  // namespace vls
