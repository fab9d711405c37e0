/*
 * Contexts form a chain of shared states, in which each child made by withTimeout or withCancel
 * points to its parent. Cancelling or expiring any ancestor makes every context below it done,
 * while cancelling a child leaves its parent running.
 */
#include "vault/context.h"

namespace vl {

Context Context::background() {
    return Context(std::make_shared<State>());
}

Context Context::withTimeout(Clock::duration after) const {
    auto s = std::make_shared<State>();
    s->parent = s_;
    s->deadline = Clock::now() + after;
    return Context(std::move(s));
}

Context Context::withCancel() const {
    auto s = std::make_shared<State>();
    s->parent = s_;
    return Context(std::move(s));
}

void Context::cancel() const {
    s_->cancelled.store(true);
}

std::string Context::reason() const {
    auto now = Clock::now();
    // Walks from this context up to the root. The nearest level that is cancelled or past its
    // deadline gives the reason, and cancellation is checked first within a level.
    for (const State* s = s_.get(); s; s = s->parent.get()) {
        if (s->cancelled.load()) return "context canceled";
        if (s->deadline && now >= *s->deadline) return "context deadline exceeded";
    }
    return {};
}

bool Context::done() const {
    return !reason().empty();
}

std::optional<Context::Clock::time_point> Context::deadline() const {
    std::optional<Clock::time_point> best;
    for (const State* s = s_.get(); s; s = s->parent.get())
        if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
    return best;
}

}  // namespace vl
