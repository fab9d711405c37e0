/*
 * Lets other threads run a function on the GLib main loop and wait for it. run wraps the caller's
 * fn in a Job and posts an idle source whose Dispatch keeps both the MainThread and the Job alive.
 * It then blocks on cv_ until dispatch marks the Job done or close marks it dropped. A Job goes
 * from queued to running to done, or from queued to dropped. Keeping fn as a pointer works because
 * the caller stays blocked until one of those end states.
 */
#include "main_thread.h"

#include <glib.h>

#include <algorithm>

namespace vl::desktop {

struct MainThread::Job {
    const std::function<void()>* fn;
    enum class State { queued, running, done, dropped } state = State::queued;
};

namespace {
struct Dispatch {
    std::shared_ptr<MainThread> owner;
    std::shared_ptr<void> job;
};
}  // namespace

bool MainThread::run(const std::function<void()>& fn) {
    // Waiting here would block the very loop that must run dispatch, so fn runs inline.
    if (g_main_context_is_owner(g_main_context_default())) {
        fn();
        return true;
    }
    auto job = std::make_shared<Job>();
    job->fn = &fn;
    std::unique_lock lock(mu_);
    // closed_ is read under the same lock that close takes, so no job is queued once close has
    // run.
    if (closed_) return false;
    queued_.push_back(job);
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainThread::dispatch,
                    new Dispatch{shared_from_this(), job},
                    [](void* data) { delete static_cast<Dispatch*>(data); });
    cv_.wait(lock,
             [&] { return job->state == Job::State::done || job->state == Job::State::dropped; });
    return job->state == Job::State::done;
}

int MainThread::dispatch(void* data) {
    auto* d = static_cast<Dispatch*>(data);
    MainThread& self = *d->owner;
    auto job = std::static_pointer_cast<Job>(d->job);
    {
        std::lock_guard lock(self.mu_);
        // A dropped job's idle source can still fire later; returning here keeps fn from running
        // after its caller has been told false.
        if (job->state != Job::State::queued) return G_SOURCE_REMOVE;
        job->state = Job::State::running;
    }
    (*job->fn)();
    {
        std::lock_guard lock(self.mu_);
        job->state = Job::State::done;
        self.queued_.erase(std::remove(self.queued_.begin(), self.queued_.end(), job),
                           self.queued_.end());
    }
    self.cv_.notify_all();
    return G_SOURCE_REMOVE;
}

void MainThread::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        // A job already running is left alone: its caller waits for done, which dispatch still
        // sets.
        for (auto& job : queued_) {
            if (job->state == Job::State::queued) job->state = Job::State::dropped;
        }
        queued_.clear();
    }
    cv_.notify_all();
}

}  // namespace vl::desktop
