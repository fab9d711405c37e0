#include "fixtures.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "vault/crypto.h"

namespace vl::desktop::test {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before setenv or unsetenv runs, since those may invalidate getenv's
    // pointer. old_ stays empty for an unset variable, so the destructor unsets it again.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

namespace {

int listenLoopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads the chosen one back into
    // the caller's port.
    a.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

std::string refusingAddress() {
    int port = 0;
    int fd = listenLoopback(port);
    close(fd);  // the port is now free again: a connection is refused
    return "http://127.0.0.1:" + std::to_string(port);
}

// Members start in declaration order: port_ before listener_ so listenLoopback fills it, and
// thread_ last so loop only runs once the listener, mutex and condition variable exist.
StalledServer::StalledServer() : listener_(listenLoopback(port_)), thread_([this] { loop(); }) {}

StalledServer::~StalledServer() {
    // loop checks stop_ after each poll, which times out every 20 ms, so join returns shortly
    // after.
    stop_ = true;
    thread_.join();
    release();
    close(listener_);
}

std::string StalledServer::address() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void StalledServer::loop() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int c = accept(listener_, nullptr, nullptr);
        if (c < 0) continue;
        {
            std::lock_guard lock(mu_);
            clients_.push_back(c);
        }
        cv_.notify_all();
    }
}

bool StalledServer::waitForClient() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !clients_.empty(); });
}

void StalledServer::release() {
    std::lock_guard lock(mu_);
    for (int c : clients_) {
        shutdown(c, SHUT_RDWR);
        close(c);
    }
    clients_.clear();
}

}  // namespace vl::desktop::test
