/*
 * Tracks each open connection in conns_, keyed by the front's opaque id, and keeps perSource_ as a
 * running count per source, so admit() answers without scanning; one mutex guards both maps. The
 * front moves an entry from Head to Body to Handling and back to Head by calling opened, headDone,
 * handling and answered in that order. expire() compares each entry's phase and since time with
 * the limits and marks late ones Cut. From then on the step methods leave its phase alone until
 * closed() removes it.
 */
#include "connection_watch.h"

namespace vls {

ConnectionWatch::ConnectionWatch(Limits limits, Now now) : limits_(limits), now_(std::move(now)) {}

bool ConnectionWatch::admit(const std::string& source) {
    std::lock_guard lk(mu_);
    auto it = perSource_.find(source);
    return it == perSource_.end() || it->second < limits_.maxPerSource;
}

void ConnectionWatch::opened(Id id, const std::string& source, int fd) {
    std::lock_guard lk(mu_);
    // A duplicate id is ignored, so perSource_ counts each entry once and closed() takes it off
    // exactly once.
    auto [it, fresh] = conns_.try_emplace(id);
    if (!fresh) return;
    it->second = Conn{source, fd, Phase::Head, now_(), 0};
    ++perSource_[source];
}

void ConnectionWatch::headDone(Id id) {
    std::lock_guard lk(mu_);
    if (auto it = conns_.find(id); it != conns_.end() && it->second.phase != Phase::Cut) {
        it->second.phase = Phase::Body;
        it->second.since = now_();
        it->second.bodyBytes = 0;
    }
}

void ConnectionWatch::bodyBytes(Id id, std::size_t n) {
    std::lock_guard lk(mu_);
    if (auto it = conns_.find(id); it != conns_.end()) it->second.bodyBytes += n;
}

void ConnectionWatch::handling(Id id) {
    std::lock_guard lk(mu_);
    if (auto it = conns_.find(id); it != conns_.end() && it->second.phase != Phase::Cut)
        it->second.phase = Phase::Handling;
}

void ConnectionWatch::answered(Id id) {
    std::lock_guard lk(mu_);
    if (auto it = conns_.find(id); it != conns_.end() && it->second.phase != Phase::Cut) {
        it->second.phase = Phase::Head;
        it->second.since = now_();
    }
}

void ConnectionWatch::closed(Id id) {
    std::lock_guard lk(mu_);
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    auto s = perSource_.find(it->second.source);
    // Dropping a source at zero keeps perSource_ from growing with every address ever seen;
    // admit() and connections() read an absent source as zero.
    if (s != perSource_.end() && --s->second == 0) perSource_.erase(s);
    conns_.erase(it);
}

bool ConnectionWatch::late(const Conn& c, Clock::time_point now) const {
    auto elapsed = now - c.since;
    switch (c.phase) {
        case Phase::Head:
            return elapsed >= limits_.headTimeout;
        case Phase::Body: {
            // The body has the same grace as the head, then must keep the average rate; with
            // headTimeout 10 s and minBodyRate 4096, at 15 s into the body, 5 s past grace, fewer
            // than 20480 bytes is late.
            if (elapsed < limits_.headTimeout) return false;
            double seconds = std::chrono::duration<double>(elapsed - limits_.headTimeout).count();
            return static_cast<double>(c.bodyBytes) <
                   seconds * static_cast<double>(limits_.minBodyRate);
        }
        case Phase::Handling:
        case Phase::Cut:
            return false;
    }
    return false;
}

std::size_t ConnectionWatch::expire(const std::function<void(int fd)>& cut) {
    std::lock_guard lk(mu_);
    auto now = now_();
    std::size_t n = 0;
    for (auto& [id, c] : conns_) {
        if (!late(c, now)) continue;
        // Cut entries are never late, so a connection that the front is slow to close gets cut()
        // only once, however many passes follow.
        c.phase = Phase::Cut;
        cut(c.fd);
        ++n;
    }
    return n;
}

std::size_t ConnectionWatch::connections(const std::string& source) {
    std::lock_guard lk(mu_);
    auto it = perSource_.find(source);
    return it == perSource_.end() ? 0 : it->second;
}

}  // namespace vls
