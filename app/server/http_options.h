// The limits of the HTTP(S) front, each a command-line setting (see
// options.cpp and http_server.h for what each one bounds).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vls {

struct HttpOptions {
    std::string tlsCert, tlsKey;  // both empty: plain HTTP
    std::size_t threads = 16;     // request workers
    std::size_t maxQueued = 1024;
    std::size_t maxBodyBytes = 2 << 20;
    std::size_t maxHeaderLines = 64;
    std::size_t maxHeadBytes = 16 << 10;
    std::chrono::seconds headTimeout{10};
    std::chrono::seconds idleTimeout{5};
    std::size_t minBodyRate = 4096;  // bytes per second
    std::size_t maxConnections = 4096;
    std::size_t maxSourceConnections = 64;
    std::size_t maxBodyMemory = 64 << 20;
    int backlog = 0;  // 0: the system's maximum
};

}  // namespace vls
