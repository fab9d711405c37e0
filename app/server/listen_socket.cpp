/*
 * Opens the listening TCP socket. It resolves host and port with getaddrinfo and uses only the
 * first result, then binds and listens. It then reads the bound port back, so a request for port 0
 * reports the port the kernel picked. The backlog helper prefers the kernel's own somaxconn value.
 */
#include "listen_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace vls {

int systemBacklog() {
    std::ifstream f("/proc/sys/net/core/somaxconn");
    int n = 0;
    // A missing or unreadable file, or a value of zero or below, falls back to SOMAXCONN.
    if (f >> n && n > 0) return n;
    return SOMAXCONN;
}

vl::Result<ListenSocket> openListenSocket(const std::string& host, int port, int backlog) {
    std::string where = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return vl::err("cannot listen on " + where + ": address unavailable");
    int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    int on = 1, off = 0;
    bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
    // Clearing IPV6_V6ONLY lets an IPv6 wildcard such as :: accept IPv4 connections too; if this
    // option call fails, the failure is ignored and binding goes on.
    if (ok && found->ai_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ok = ok && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, backlog) == 0;
    ::freeaddrinfo(found);
    if (!ok) {
        if (fd >= 0) ::close(fd);
        return vl::err("cannot listen on " + where + ": address in use or unavailable");
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    int got = bound.ss_family == AF_INET6
                  ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                  : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return ListenSocket{fd, got};
}

}  // namespace vls
