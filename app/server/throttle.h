// Counts failed sign-ins per key (an account, a client address) in fixed
// windows. A key that reached its limit stays throttled until its window
// ends. Thread-safe; the clock is injectable for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vls {

class Throttle {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // At most `limit` failures per key within `window`; memory is bounded by
    // forgetting finished windows once `maxKeys` keys are held.
    Throttle(std::size_t limit, Clock::duration window, Now now = Clock::now,
             std::size_t maxKeys = 100000);

    bool throttled(const std::string& key);
    void failed(const std::string& key);
    void succeeded(const std::string& key);  // forgets the key's failures

  private:
    struct Window {
        Clock::time_point start;
        std::size_t failures = 0;
    };
    void prune(Clock::time_point now);

    std::size_t limit_;
    Clock::duration window_;
    Now now_;
    std::size_t maxKeys_;
    std::mutex mu_;
    std::unordered_map<std::string, Window> keys_;
};

}  // namespace vls
