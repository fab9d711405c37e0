/*
 * Lends pooled PostgreSQL connections to caller work and decides when a failed attempt may run
 * once more. take() blocks until an idle connection exists or fewer than max_ are open, and
 * connects outside the lock. giveBack() keeps a healthy connection or drops it together with all
 * idle ones. attempt() wraps work in BEGIN/COMMIT when txn is set. transaction() and read() each
 * allow at most two attempts.
 */
#include "pg_pool.h"

#include <algorithm>

namespace vls {

PgPool::PgPool(std::string url, std::span<const PgStatement> statements, std::size_t maxConnections)
    : url_(std::move(url)),
      statements_(statements.begin(), statements.end()),
      max_(std::max<std::size_t>(1, maxConnections)) {}

vl::Result<PgPool::Lease> PgPool::take() {
    {
        std::unique_lock lk(mu_);
        // open_ counts leased and idle connections alike, so a caller waits only when all max_ are
        // out on lease.
        cv_.wait(lk, [&] { return !idle_.empty() || open_ < max_; });
        if (!idle_.empty()) {
            Lease l{std::move(idle_.back()), true};
            idle_.pop_back();
            return l;
        }
        // The slot is reserved before connecting, outside the lock, so concurrent callers cannot
        // open more than max_.
        ++open_;
    }
    auto c = PgConn::connect(url_, statements_);
    if (!c) {
        {
            std::lock_guard lk(mu_);
            // A failed connect frees its slot and wakes one waiter to try again.
            --open_;
        }
        cv_.notify_one();
        return c.error();
    }
    return Lease{std::move(*c), false};
}

void PgPool::giveBack(std::unique_ptr<PgConn> conn) {
    std::vector<std::unique_ptr<PgConn>> stale;
    {
        std::lock_guard lk(mu_);
        if (conn && !conn->broken()) {
            idle_.push_back(std::move(conn));
        } else {
            // One broken connection usually means the database restarted:
            // the idle ones are dead too, so none of them is handed out again.
            --open_;
            // The dropped idle connections leave the count as well.
            open_ -= idle_.size();
            stale.swap(idle_);
        }
    }
    cv_.notify_all();
    // The dropped connections are closed here, outside the lock.
}

vl::Status PgPool::attempt(const Work& work, bool txn, bool& retry) {
    retry = false;
    auto lease = take();
    if (!lease) return lease.error();
    PgConn& c = *lease->conn;
    struct Return {
        PgPool& pool;
        std::unique_ptr<PgConn>& conn;
        // The destructor returns the connection on every exit path, broken or not.
        ~Return() { pool.giveBack(std::move(conn)); }
    } giveBackOnExit{*this, lease->conn};

    if (txn) {
        if (auto begun = c.exec("BEGIN"); !begun) {
            // Only a reused connection that broke at BEGIN is retried: nothing that changes data
            // was sent.
            retry = lease->reused && c.broken();
            return begun.error();
        }
    }
    auto done = work(c);
    if (!done) {
        if (txn && !c.broken()) (void)c.exec("ROLLBACK");
        // A read has no effects, so a stale connection may simply be replaced.
        retry = !txn && lease->reused && c.broken();
        return done;
    }
    if (txn) {
        if (auto committed = c.exec("COMMIT"); !committed) {
            if (!c.broken()) (void)c.exec("ROLLBACK");
            // A failed COMMIT is never retried, since it may have taken effect.
            return committed;
        }
    }
    return {};
}

vl::Status PgPool::transaction(const Work& work) {
    bool retry = false;
    auto r = attempt(work, true, retry);
    if (!r && retry) r = attempt(work, true, retry);
    return r;
}

vl::Status PgPool::read(const Work& work) {
    bool retry = false;
    auto r = attempt(work, false, retry);
    if (!r && retry) r = attempt(work, false, retry);
    return r;
}

}  // namespace vls
