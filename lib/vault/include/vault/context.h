// A cancellation handle that may carry a deadline. Network calls run under
// the caller's context; a derived context adds a deadline (the desktop's quiet
// synchronisation) without affecting its parent. Cheap to copy; thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace vl {

class Context {
  public:
    using Clock = std::chrono::steady_clock;

    // A root context: never done unless cancelled.
    static Context background();

    // A child that is done when its parent is, or when `after` has passed.
    Context withTimeout(Clock::duration after) const;
    // A child that can be cancelled on its own.
    Context withCancel() const;

    void cancel() const;
    bool done() const;
    // "context canceled" or "context deadline exceeded"; empty while not done.
    std::string reason() const;
    // The earliest deadline of this context and its parents.
    std::optional<Clock::time_point> deadline() const;

  private:
    struct State {
        std::shared_ptr<State> parent;
        std::optional<Clock::time_point> deadline;
        std::atomic<bool> cancelled{false};
    };
    explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::shared_ptr<State> s_;
};

}  // namespace vl
