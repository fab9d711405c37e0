// Test support: a plain TCP connection to the server on loopback, from a
// chosen loopback source address, for requests no HTTP client would send
// (floods, trickles, idle sockets).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vl::test {

class RawSocket {
  public:
    // Connects from `source` (any 127.0.0.0/8 address) to 127.0.0.1:port.
    explicit RawSocket(int port, const std::string& source = "127.0.0.1");
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Sends all of `data`; false when the peer has closed or reset.
    bool send(const std::string& data);
    // Reads until the peer closes or `limit` passes; what arrived.
    std::string readUntilClosed(std::chrono::milliseconds limit);
    // Reads until one whole answer (head, and the body its Content-Length
    // gives) has arrived, the peer closes, or `limit` passes; what arrived.
    // A limit here only bounds a failing test: the answer ends the wait.
    std::string readAnswer(std::chrono::milliseconds limit);
    // Whether the peer closed within `limit` (reading and dropping any data).
    bool closedWithin(std::chrono::milliseconds limit);
    bool closed() const { return closed_; }

  private:
    std::string read(std::chrono::milliseconds limit,
                     const std::function<bool(const std::string&)>& done);

    int fd_ = -1;
    bool closed_ = false;
};

// Whether `raw` holds a whole HTTP answer: its head and Content-Length bytes.
bool answerComplete(const std::string& raw);

// The status code of the first HTTP answer in `raw`, 0 without one.
int statusOf(const std::string& raw);

}  // namespace vl::test
