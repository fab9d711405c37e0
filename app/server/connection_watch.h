// Deadlines and per-source counts for the open connections, so that a slow
// or idle client cannot hold anything that others need:
//
//   - the request head (request line and headers) must be complete within
//     `headTimeout` of the connection opening or of the previous answer;
//   - a body must arrive at `minBodyRate` bytes per second on average, after
//     a grace of `headTimeout` from the end of the head;
//   - a source (see source.h) holds at most `maxPerSource` connections.
//
// The HTTP front reports each connection's steps; expire() names the
// connections past a deadline so the front can cut them. A connection whose
// request is being handled or answered has no deadline here (the front's idle
// timeout covers a peer that stops reading). Thread-safe; the clock is
// injectable for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vls {

class ConnectionWatch {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Id = const void*;

    struct Limits {
        Clock::duration headTimeout = std::chrono::seconds(10);
        std::size_t minBodyRate = 4096;  // bytes per second
        std::size_t maxPerSource = 64;
    };

    explicit ConnectionWatch(Limits limits, Now now = Clock::now);

    // Whether `source` may open one more connection.
    bool admit(const std::string& source);
    // A connection was opened; its head deadline starts. `fd` is handed to
    // the cut function of expire().
    void opened(Id id, const std::string& source, int fd);
    void headDone(Id id);                  // the body's clock starts
    void bodyBytes(Id id, std::size_t n);  // n more body bytes arrived
    void handling(Id id);                  // the request is complete
    void answered(Id id);                  // the next head's deadline starts
    void closed(Id id);

    // Calls `cut(fd)` once for each connection past a deadline, under the
    // lock, so a descriptor is never cut after closed() has returned for it.
    // Answers how many were cut.
    std::size_t expire(const std::function<void(int fd)>& cut);

    std::size_t connections(const std::string& source);

  private:
    enum class Phase { Head, Body, Handling, Cut };
    struct Conn {
        std::string source;
        int fd = -1;
        Phase phase = Phase::Head;
        Clock::time_point since;
        std::size_t bodyBytes = 0;
    };
    bool late(const Conn& c, Clock::time_point now) const;

    Limits limits_;
    Now now_;
    std::mutex mu_;
    std::unordered_map<Id, Conn> conns_;
    std::unordered_map<std::string, std::size_t> perSource_;
};

}  // namespace vls
