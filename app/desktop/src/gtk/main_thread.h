// Runs work on the GTK main thread on behalf of other threads.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vl::desktop {

class MainThread : public std::enable_shared_from_this<MainThread> {
  public:
    // Runs fn on the main thread and waits until it has run. Runs it at once
    // when called on the main thread. False, without running fn, once close()
    // has been called: then no main loop may ever pick the work up.
    bool run(const std::function<void()>& fn);
    // Fails every queued and every later run(). Called on the main thread.
    void close();

  private:
    struct Job;
    static int dispatch(void* data);
    std::mutex mu_;
    std::condition_variable cv_;
    bool closed_ = false;
    std::vector<std::shared_ptr<Job>> queued_;
};

}  // namespace vl::desktop
