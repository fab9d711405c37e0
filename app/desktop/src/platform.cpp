/*
 * Implements the in-memory clipboard and the two timers, each guarding its state with its own
 * mutex. Both timers keep pending functions in a multimap keyed by due time, so earlier entries
 * run first and equal times run in the order they were added.
 */
#include "platform.h"

namespace vl::desktop {

Status MemoryClipboard::setText(const Context&, std::string_view text, bool secret) {
    std::lock_guard lock(mu_);
    // A non-empty failure_ makes both reads and writes fail; putFromElsewhere ignores it.
    if (!failure_.empty()) return err(failure_);
    text_.assign(text);
    secret_ = secret;
    return {};
}

Result<std::string> MemoryClipboard::text(const Context&) {
    std::lock_guard lock(mu_);
    if (!failure_.empty()) return err(failure_);
    return std::string(text_.view());
}

bool MemoryClipboard::secret() const {
    std::lock_guard lock(mu_);
    return secret_;
}

void MemoryClipboard::failWith(std::string text) {
    std::lock_guard lock(mu_);
    failure_ = std::move(text);
}

void MemoryClipboard::stopFailing() {
    std::lock_guard lock(mu_);
    failure_.clear();
}

void MemoryClipboard::putFromElsewhere(std::string_view text) {
    std::lock_guard lock(mu_);
    text_.assign(text);
    secret_ = false;
}

// worker_ is declared after mu_, cv_, due_ and stop_, so all of them are constructed before loop
// starts on the new thread.
ThreadTimer::ThreadTimer() : worker_([this] { loop(); }) {}

ThreadTimer::~ThreadTimer() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
}

void ThreadTimer::after(Duration delay, std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        due_.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
    }
    cv_.notify_all();
}

void ThreadTimer::loop() {
    std::unique_lock lock(mu_);
    while (!stop_) {
        if (due_.empty()) {
            cv_.wait(lock);
            continue;
        }
        auto first = due_.begin();
        if (std::chrono::steady_clock::now() < first->first) {
            // The loop rechecks after waking because after may have added an earlier entry, or the
            // wait may have woken early.
            cv_.wait_until(lock, first->first);
            continue;
        }
        auto fn = std::move(first->second);
        due_.erase(first);
        // The lock is released while fn runs, so fn may itself call after without deadlocking.
        lock.unlock();
        fn();
        lock.lock();
    }
}

void ManualTimer::after(Duration delay, std::function<void()> fn) {
    std::lock_guard lock(mu_);
    due_.emplace(now_ + delay, std::move(fn));
}

void ManualTimer::advance(Duration by) {
    std::unique_lock lock(mu_);
    const Duration until = now_ + by;
    while (!due_.empty() && due_.begin()->first <= until) {
        auto first = due_.begin();
        // now_ moves to each due time before that entry runs. An entry at 3s that calls after(2s)
        // is therefore queued at 5s and still runs within the same advance(10s).
        now_ = first->first;
        auto fn = std::move(first->second);
        due_.erase(first);
        lock.unlock();
        fn();
        lock.lock();
    }
    now_ = until;
}

std::size_t ManualTimer::pending() const {
    std::lock_guard lock(mu_);
    return due_.size();
}

}  // namespace vl::desktop
