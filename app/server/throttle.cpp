/*
 * Tracks failure windows per key in a hash map plus two ordered sets that point at the map's keys,
 * all under mu_. A key whose window has ended is dropped when next seen; failed starts a window at
 * the first failure and evicts before inserting into a full map; every removal goes through forget
 * so the three structures stay in step.
 */
#include "throttle.h"

#include <algorithm>

namespace vls {

Throttle::Throttle(std::size_t limit, Clock::duration window, Now now, std::size_t maxKeys)
    : limit_(limit),
      window_(window),
      now_(std::move(now)),
      maxKeys_(std::max<std::size_t>(maxKeys, 1)) {}

bool Throttle::expired(const Window& w, Clock::time_point now) const {
    return now - w.start >= window_;
}

void Throttle::forget(Map::iterator it) {
    const std::string* k = &it->first;
    byRank_.erase({it->second.failures, it->second.start, k});
    byStart_.erase({it->second.start, k});
    keys_.erase(it);
}

void Throttle::evictOne(Clock::time_point now) {
    if (keys_.empty()) return;
    const std::string* victim = std::get<2>(*byRank_.begin());
    // An ended window is freed before any live one: keys with 1 and 5 failures, where the 5's
    // window is over, lose the 5.
    if (auto oldest = byStart_.begin(); now - oldest->first >= window_) victim = oldest->second;
    forget(keys_.find(*victim));
}

bool Throttle::throttled(const std::string& key) {
    std::lock_guard lk(mu_);
    auto it = keys_.find(key);
    if (it == keys_.end()) return false;
    if (expired(it->second, now_())) {
        forget(it);
        return false;
    }
    return it->second.failures >= limit_;
}

void Throttle::failed(const std::string& key) {
    std::lock_guard lk(mu_);
    auto now = now_();
    auto it = keys_.find(key);
    if (it != keys_.end() && expired(it->second, now)) {
        forget(it);
        it = keys_.end();
    }
    if (it == keys_.end()) {
        while (keys_.size() >= maxKeys_) evictOne(now);
        it = keys_.emplace(key, Window{now, 0}).first;
        byStart_.insert({now, &it->first});
    } else {
        // Failures are part of the rank, so the entry is removed before counting and reinserted
        // with the new count.
        byRank_.erase({it->second.failures, it->second.start, &it->first});
    }
    // Counting stops far above any limit; the rank only needs to stay ordered.
    if (it->second.failures < limit_ + 1000) ++it->second.failures;
    byRank_.insert({it->second.failures, it->second.start, &it->first});
}

void Throttle::succeeded(const std::string& key) {
    std::lock_guard lk(mu_);
    if (auto it = keys_.find(key); it != keys_.end()) forget(it);
}

std::size_t Throttle::size() {
    std::lock_guard lk(mu_);
    return keys_.size();
}

}  // namespace vls
