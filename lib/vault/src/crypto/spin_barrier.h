// A barrier for threads that reach it within moments of each other, as
// Argon2's lane workers do at the end of each segment. A waiter spins for a
// short while before it sleeps: waking a sleeping thread costs tens to
// hundreds of microseconds on a virtual machine, more than the wait itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vl {

inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

template <class Completion>
class SpinBarrier {
  public:
    // `done` runs once per phase, in the last thread to arrive, before any
    // thread of that phase goes on.
    SpinBarrier(std::uint32_t count, Completion done, std::chrono::microseconds spinFor)
        : count_(count), left_(count), spinFor_(spinFor), done_(done) {}
    SpinBarrier(const SpinBarrier&) = delete;
    SpinBarrier& operator=(const SpinBarrier&) = delete;

    void arriveAndWait() noexcept {
        const std::uint32_t phase = phase_.load(std::memory_order_acquire);
        if (arrive()) return;
        const auto until = std::chrono::steady_clock::now() + spinFor_;
        for (std::uint32_t spins = 1;; ++spins) {
            if (phase_.load(std::memory_order_acquire) != phase) return;
            cpuRelax();
            // The clock is read now and then: it costs more than a pause.
            if (spins % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
        }
        while (phase_.load(std::memory_order_acquire) == phase)
            phase_.wait(phase, std::memory_order_acquire);
    }

    // Leaves for good: this phase and the next ones wait for one thread fewer.
    void arriveAndDrop() noexcept {
        count_.fetch_sub(1, std::memory_order_relaxed);
        arrive();
    }

  private:
    // Counts this thread in; the last one completes the phase.
    bool arrive() noexcept {
        if (left_.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
        done_();
        left_.store(count_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        phase_.fetch_add(1, std::memory_order_release);
        phase_.notify_all();
        return true;
    }

    std::atomic<std::uint32_t> count_;
    std::atomic<std::uint32_t> left_;
    std::atomic<std::uint32_t> phase_{0};
    const std::chrono::microseconds spinFor_;
    Completion done_;
};

}  // namespace vl
