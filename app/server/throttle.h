// Counts failed sign-ins per key in fixed windows: a key that reached its
// limit stays throttled until its window (which starts at its first failure)
// ends. The server keys one throttle by source and one by (account, source),
// so failures from one source never throttle another.
//
// Memory is bounded by `maxKeys`. When a new key would exceed it, one key is
// forgotten: a key whose window has ended if there is one, else the key with
// the fewest failures and, among those, the oldest window. Keys at their limit
// therefore go last, and nothing is ever cleared wholesale: to free one
// throttled key an attacker has to fill the whole table with keys that failed
// as often.
//
// Thread-safe; the clock is injectable for tests. Every operation is
// O(log maxKeys).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace vls {

class Throttle {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // At most `limit` failures per key within `window`; at most `maxKeys`
    // keys are held (at least 1).
    Throttle(std::size_t limit, Clock::duration window, Now now = Clock::now,
             std::size_t maxKeys = 100000);

    bool throttled(const std::string& key);
    void failed(const std::string& key);
    void succeeded(const std::string& key);  // forgets the key's failures
    std::size_t size();                      // keys held

  private:
    struct Window {
        Clock::time_point start;
        std::size_t failures = 0;
    };
    using Map = std::unordered_map<std::string, Window>;
    // Keys are referred to by their stable address inside the map's nodes.
    using ByRank = std::set<std::tuple<std::size_t, Clock::time_point, const std::string*>>;
    using ByStart = std::set<std::pair<Clock::time_point, const std::string*>>;

    void forget(Map::iterator it);
    void evictOne(Clock::time_point now);
    bool expired(const Window& w, Clock::time_point now) const;

    std::size_t limit_;
    Clock::duration window_;
    Now now_;
    std::size_t maxKeys_;
    std::mutex mu_;
    Map keys_;
    ByRank byRank_;    // fewest failures first, then the oldest window
    ByStart byStart_;  // oldest window first
};

}  // namespace vls
