// A fixed set of threads that run submitted jobs in order. The queue is
// bounded: submit() refuses a job when it is full, so a burst is refused at
// once instead of piling up memory and latency. Thread-safe. The destructor
// runs the jobs already queued, then joins the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vls {

class WorkerPool {
  public:
    WorkerPool(std::size_t threads, std::size_t maxQueued);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False, with `job` not run, when `maxQueued` jobs are already waiting.
    bool submit(std::function<void()> job);

  private:
    void work();

    std::size_t maxQueued_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vls
