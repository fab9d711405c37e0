// The listening TCP socket, opened before serving so that a port of 0 can be
// reported. Its backlog is the system's maximum, so bursts of connections
// queue in the kernel instead of being dropped into SYN retries.
#pragma once

#include <string>

#include "vault/result.h"

namespace vls {

// /proc/sys/net/core/somaxconn, else SOMAXCONN.
int systemBacklog();

struct ListenSocket {
    int fd = -1;
    int port = 0;  // the bound port (the chosen one for 0)
};

// Binds host:port (a numeric address or "localhost"; "::" also takes IPv4)
// and listens with `backlog`. The caller owns the descriptor.
vl::Result<ListenSocket> openListenSocket(const std::string& host, int port, int backlog);

}  // namespace vls
