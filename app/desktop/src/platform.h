// The system facilities App depends on, behind seams that tests can fake:
// the clipboard and a one-shot timer.
//
// Thread-safety: every implementation here may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "vault/context.h"
#include "vault/result.h"
#include "vault/secret.h"

namespace vl::desktop {

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard's text. A secret is marked so clipboard managers
    // and history tools leave it out.
    virtual Status setText(const Context& ctx, std::string_view text, bool secret) = 0;
    // The clipboard's current text.
    virtual Result<std::string> text(const Context& ctx) = 0;
};

// A clipboard held in memory, for tests and the page-test harness. It
// remembers whether its text was marked secret, and can be told to fail.
class MemoryClipboard final : public Clipboard {
  public:
    Status setText(const Context& ctx, std::string_view text, bool secret) override;
    Result<std::string> text(const Context& ctx) override;

    bool secret() const;
    // While set, setText and text fail with this text.
    void failWith(std::string text);
    void stopFailing();
    // Sets the text as another program would.
    void putFromElsewhere(std::string_view text);

  private:
    mutable std::mutex mu_;
    SecretString text_;
    bool secret_ = false;
    std::string failure_;
};

// Runs a function once after a delay.
class Timer {
  public:
    using Duration = std::chrono::steady_clock::duration;
    virtual ~Timer() = default;
    virtual void after(Duration delay, std::function<void()> fn) = 0;
};

// Fires on one worker thread of its own. Functions still pending when the
// timer is destroyed are dropped without running.
class ThreadTimer final : public Timer {
  public:
    ThreadTimer();
    ~ThreadTimer() override;
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;
    void after(Duration delay, std::function<void()> fn) override;

  private:
    void loop();
    std::mutex mu_;
    std::condition_variable cv_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_;
    bool stop_ = false;
    std::thread worker_;
};

// A timer driven by hand: advance() moves its clock and runs, on the calling
// thread and in order, every function that has fallen due.
class ManualTimer final : public Timer {
  public:
    void after(Duration delay, std::function<void()> fn) override;
    void advance(Duration by);
    std::size_t pending() const;

  private:
    mutable std::mutex mu_;
    Duration now_{};
    std::multimap<Duration, std::function<void()>> due_;
};

}  // namespace vl::desktop
