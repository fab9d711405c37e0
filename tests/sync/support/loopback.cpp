#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace vl::test {
namespace {

// A socket bound to 127.0.0.1 on a free port; aborts the test binary when the
// machine cannot give one, since nothing else could run then.
int boundSocket(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) std::abort();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) std::abort();
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

LoopbackServer::~LoopbackServer() {
    http.stop();
    if (thread_.joinable()) thread_.join();
}

void LoopbackServer::start() {
    // Idle keep-alive connections hold up stop() until they time out.
    http.set_keep_alive_timeout(1);
    // Answers go out as header and body writes; without this every
    // exchange waits for a delayed ACK.
    http.set_tcp_nodelay(true);
    port_ = http.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) std::abort();
    // The socket already listens after bind, so requests queue until the
    // thread takes them.
    thread_ = std::thread([this] { http.listen_after_bind(); });
    // stop() only reaches a server that is running.
    while (!http.is_running()) std::this_thread::yield();
    warmUp();
}

// The library keeps function-local statics on its request path (the set of
// known methods, for one). Their initialisation is published by an acquire
// load inside the library, which is not built for ThreadSanitizer, so a worker
// that reads a static another worker just built looks like a race to it. One
// exchange before any test traffic builds them first; every later request
// reaches a worker through a socket, which the sanitizer does see.
void LoopbackServer::warmUp() {
    // A worker closes a connection whose request has not arrived within the
    // keep-alive second, which a loaded machine can take; so the exchange is
    // repeated until it went through once, for at most a minute.
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(30, 0);
        // No handler answers OPTIONS, so no test's handler sees this request.
        if (client.Options("/")) return;
    }
    std::fprintf(stderr, "test support: the loopback server on port %d never answered\n", port_);
    std::abort();
}

std::string LoopbackServer::base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

int deadPort() {
    int port = 0;
    int fd = boundSocket(port);
    ::close(fd);
    return port;
}

SilentServer::SilentServer() {
    fd_ = boundSocket(port_);
    if (::listen(fd_, 16) != 0) std::abort();
}

SilentServer::~SilentServer() {
    ::close(fd_);
}

std::string SilentServer::base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace vl::test
