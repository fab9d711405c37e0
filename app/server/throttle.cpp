#include "throttle.h"

namespace vls {

Throttle::Throttle(std::size_t limit, Clock::duration window, Now now, std::size_t maxKeys)
    : limit_(limit), window_(window), now_(std::move(now)), maxKeys_(maxKeys) {}

bool Throttle::throttled(const std::string& key) {
    std::lock_guard lk(mu_);
    auto it = keys_.find(key);
    if (it == keys_.end()) return false;
    if (now_() - it->second.start >= window_) {
        keys_.erase(it);
        return false;
    }
    return it->second.failures >= limit_;
}

void Throttle::failed(const std::string& key) {
    std::lock_guard lk(mu_);
    auto now = now_();
    auto it = keys_.find(key);
    if (it == keys_.end()) {
        if (keys_.size() >= maxKeys_) prune(now);
        it = keys_.emplace(key, Window{now, 0}).first;
    } else if (now - it->second.start >= window_) {
        it->second = Window{now, 0};
    }
    ++it->second.failures;
}

void Throttle::succeeded(const std::string& key) {
    std::lock_guard lk(mu_);
    keys_.erase(key);
}

void Throttle::prune(Clock::time_point now) {
    std::erase_if(keys_, [&](const auto& kv) { return now - kv.second.start >= window_; });
    // Still full of live windows: drop them all rather than grow without bound.
    if (keys_.size() >= maxKeys_) keys_.clear();
}

}  // namespace vls
