/*
 * Implements Storage on one SQLite file through three kinds of connection. Every write is a
 * closure handed to write(), which queues a Job and blocks; the writer thread takes up to
 * kMaxBatch jobs, runs each in its own savepoint of one transaction, and answers them only after
 * COMMIT. Reads borrow a query-only connection from a pool capped at maxReaders_, opened on demand
 * and returned by ReadLease. A separate connection runs passive checkpoints, because open turns
 * automatic checkpointing off on the writer.
 */
#include "sqlite_storage.h"

#include <algorithm>
#include <future>
#include <limits>

#include "sqlite_schema.h"

namespace vls {

// Lives on the calling thread's stack; the queue holds its address, which stays valid because
// write() blocks on the future until runBatch has set it.
struct SqliteStorage::Job {
    const Work* work;
    std::promise<vl::Status> done;
};

// A read connection borrowed from the pool for one call.
class SqliteStorage::ReadLease {
  public:
    // Owns a connection from takeReader; declare it before any Query on that connection, so the
    // query is destroyed and reset before the connection goes back to the pool.
    ReadLease(SqliteStorage& s, std::unique_ptr<Db> db) : s_(s), db_(std::move(db)) {}
    ~ReadLease() { s_.giveBack(std::move(db_)); }
    Db& operator*() { return *db_; }
    Db* operator->() { return db_.get(); }

  private:
    SqliteStorage& s_;
    std::unique_ptr<Db> db_;
};

namespace {

// Caps how many queued writes share one transaction and one commit; the rest wait for the next
// round.
constexpr std::size_t kMaxBatch = 256;

vl::Error notFound() {
    return vl::err("no such account", 404);
}
vl::Error wrongCredentials() {
    return vl::err("wrong e-mail or auth key", 401);
}

bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Runs a statement that returns no rows.
vl::Status run(Db& db, Query& q, std::string_view what) {
    // Treats any result other than SQLITE_DONE, a returned row included, as a storage failure.
    if (q.step() != SQLITE_DONE) return dbError(db.handle(), what);
    return {};
}

// One statement from the connection's cache: the transaction statements of
// every batch are compiled once.
vl::Status step(Db& db, const char* sql) {
    auto q = db.query(sql);
    if (!q) return q.error();
    return run(db, *q, sql);
}

// Expects the column order entry_id, n, blob, created_at, server_ns; the caller supplies the first
// two so push can reuse the identity it already holds.
vl::Result<vl::Version> versionFromRow(Query& q, std::string entryID, std::int64_t n) {
    vl::Version v;
    v.EntryID = std::move(entryID);
    v.N = n;
    auto blob = q.blob(2);
    v.Blob.assign(blob.begin(), blob.end());
    auto created = vl::parseRFC3339(q.text(3));
    if (!created)
        return vl::err("storage error: stored creation time: " + created.error().text, 500);
    v.CreatedAt = *created;
    v.ServerTime = fromNanos(q.integer(4));
    return v;
}

}  // namespace

// A maxReaders of 0 is raised to 1 so takeReader can always make progress; the threads start only
// after every member they use is set.
SqliteStorage::SqliteStorage(std::string path, std::unique_ptr<Db> writer,
                             std::unique_ptr<Db> checkpointer, std::size_t maxReaders)
    : path_(std::move(path)),
      writer_(std::move(writer)),
      checkpointer_(std::move(checkpointer)),
      maxReaders_(std::max<std::size_t>(1, maxReaders)) {
    writerThread_ = std::thread([this] { writerLoop(); });
    checkpointThread_ = std::thread([this] { checkpointLoop(); });
}

// stopping_ is set under queueMu_ so neither waiting thread misses it between its predicate check
// and its wait. The writer keeps taking batches until the queue is empty, so every write already
// queued is answered before join returns.
SqliteStorage::~SqliteStorage() {
    {
        std::lock_guard lk(queueMu_);
        stopping_ = true;
    }
    queueCv_.notify_all();
    checkpointCv_.notify_all();
    writerThread_.join();
    checkpointThread_.join();
}

vl::Result<std::unique_ptr<SqliteStorage>> SqliteStorage::open(const std::string& path,
                                                               std::size_t maxReaders) {
    auto db = Db::open(path, true);
    if (!db) return db.error();
    VL_TRY(migrate(**db));
    // The checkpointer thread does this work instead of the committing writer.
    VL_TRY((*db)->exec("PRAGMA wal_autocheckpoint=0"));
    // When the log restarts after a burst, its file shrinks back to this size.
    VL_TRY((*db)->exec("PRAGMA journal_size_limit=67108864"));
    auto checkpointer = Db::open(path, false);
    if (!checkpointer) return checkpointer.error();
    return std::unique_ptr<SqliteStorage>(
        new SqliteStorage(path, std::move(*db), std::move(*checkpointer), maxReaders));
}

// ---- the writer ----

vl::Status SqliteStorage::write(const Work& work) {
    Job job{&work, {}};
    auto done = job.done.get_future();
    {
        std::lock_guard lk(queueMu_);
        // Checked under the lock the destructor sets it with, so no job is queued once the writer
        // may have exited.
        if (stopping_) return vl::err("storage error: shutting down", 503);
        queue_.push_back(&job);
    }
    queueCv_.notify_one();
    return done.get();
}

void SqliteStorage::writerLoop() {
    std::vector<Job*> batch;
    for (;;) {
        {
            std::unique_lock lk(queueMu_);
            queueCv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
            // The wait returns either with work or on stop, so an empty queue here means stop with
            // nothing left to answer.
            if (queue_.empty()) return;  // stopping and drained
            // Example: with 300 queued jobs, the first 256 run now in arrival order and the other
            // 44 form the next batch.
            std::size_t take = std::min(queue_.size(), kMaxBatch);
            batch.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
        }
        runBatch(batch);
        batch.clear();
    }
}

// results starts as all successes; each job records its own outcome, and a transaction failure
// overrides the successful ones at the end.
void SqliteStorage::runBatch(std::vector<Job*>& batch) {
    Db& db = *writer_;
    std::vector<vl::Status> results(batch.size());
    vl::Status txn = step(db, "BEGIN IMMEDIATE");
    if (txn) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            // A savepoint per write: one refused write leaves the others intact.
            txn = step(db, "SAVEPOINT w");
            if (!txn) break;
            // The closure runs on the writer connection inside savepoint w; its failure does not
            // stop the batch.
            results[i] = (*batch[i]->work)(db);
            // Undoes only this job's changes; RELEASE still follows, because ROLLBACK TO leaves
            // the savepoint open.
            if (!results[i]) txn = step(db, "ROLLBACK TO w");
            if (txn) txn = step(db, "RELEASE w");
            // A failing savepoint statement abandons the remaining jobs; they keep their default
            // success, which the loop below replaces with the transaction's error.
            if (!txn) break;
        }
        if (txn) txn = step(db, "COMMIT");
        // Ends a transaction left open by a failed statement or commit; its own outcome is
        // ignored, since callers already get txn's error.
        if (!txn) (void)db.exec("ROLLBACK");
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // Nothing counts as written unless the whole transaction committed.
        if (!txn && results[i]) results[i] = txn.error();
        batch[i]->done.set_value(std::move(results[i]));
    }
}

void SqliteStorage::checkpointLoop() {
    constexpr auto kInterval = std::chrono::milliseconds(200);
    // queueMu_ guards stopping_ here; it is held while sleeping and released around the checkpoint
    // so writers can still queue.
    std::unique_lock lk(queueMu_);
    while (!stopping_) {
        checkpointCv_.wait_for(lk, kInterval, [&] { return stopping_; });
        lk.unlock();
        // PASSIVE never blocks the writer or the readers; what it cannot copy
        // now it copies next time. Failures are retried the same way.
        sqlite3_wal_checkpoint_v2(checkpointer_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                  nullptr, nullptr);
        lk.lock();
    }
}

// ---- the read pool ----

vl::Result<std::unique_ptr<Db>> SqliteStorage::takeReader() {
    {
        std::unique_lock lk(readersMu_);
        // Blocks until an idle connection exists or fewer than maxReaders_ are open; with the
        // default 8, a ninth concurrent reader waits for a giveBack.
        readersCv_.wait(lk, [&] { return !readers_.empty() || openReaders_ < maxReaders_; });
        if (!readers_.empty()) {
            auto db = std::move(readers_.back());
            readers_.pop_back();
            return db;
        }
        // Reserves the slot before leaving the lock, so callers opening in parallel cannot exceed
        // the cap.
        ++openReaders_;
    }
    auto db = Db::open(path_, false);
    if (db) {
        if (auto r = (*db)->exec("PRAGMA query_only=1"); !r) db = r.error();
    }
    // Frees the reserved slot and wakes one waiter, which may then open its own connection; a
    // connection that could not be made query-only is dropped the same way.
    if (!db) {
        std::lock_guard lk(readersMu_);
        --openReaders_;
        readersCv_.notify_one();
    }
    return db;
}

void SqliteStorage::giveBack(std::unique_ptr<Db> db) {
    {
        std::lock_guard lk(readersMu_);
        readers_.push_back(std::move(db));
    }
    readersCv_.notify_one();
}

// ---- accounts ----

vl::Status SqliteStorage::createAccount(const NewAccount& a, const Digest& codeHash,
                                        bool openRegistration, UnixNanos now) {
    // All checks and changes run in one savepoint on the writer, so no other write interleaves
    // between the checks and the insert, and a failed insert also undoes the code's deletion.
    return write([&](Db& db) -> vl::Status {
        if (!openRegistration) {
            auto q = db.query("SELECT expires_ns FROM codes WHERE hash = ?");
            if (!q) return q.error();
            q->bind(1, codeHash);
            int rc = q->step();
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) return dbError(db.handle(), "code");
            // No row means an unknown code; an expiry of 0 never expires, otherwise the code is
            // refused from its expiry on: expires 100 is refused at now 100 and accepted at now
            // 99.
            if (rc == SQLITE_DONE || (q->integer(0) != 0 && q->integer(0) <= now))
                return vl::err("registration code refused", 403);
        }
        {
            auto q = db.query("SELECT 1 FROM accounts WHERE email_key = ?");
            if (!q) return q.error();
            q->bind(1, a.emailKey);
            int rc = q->step();
            // Returning here, before the DELETE below, is what leaves the code in place on a 409.
            if (rc == SQLITE_ROW) return vl::err("account already exists", 409);
            if (rc != SQLITE_DONE) return dbError(db.handle(), "account");
        }
        if (!openRegistration) {
            auto q = db.query("DELETE FROM codes WHERE hash = ?");
            if (!q) return q.error();
            q->bind(1, codeHash);
            VL_TRY(run(db, *q, "consume code"));
        }
        auto q = db.query(
            "INSERT INTO accounts (email_key, header, auth_hash, created_ns) VALUES (?, ?, ?, ?)");
        if (!q) return q.error();
        q->bind(1, a.emailKey).bind(2, a.headerJSON).bind(3, a.authHash).bind(4, now);
        return run(db, *q, "insert account");
    });
}

vl::Result<Account> SqliteStorage::findAccount(const std::string& emailKey) {
    auto db = takeReader();
    if (!db) return db.error();
    ReadLease lease(*this, std::move(*db));
    auto q = lease->query("SELECT id, header, auth_hash FROM accounts WHERE email_key = ?");
    if (!q) return q.error();
    q->bind(1, emailKey);
    int rc = q->step();
    if (rc == SQLITE_DONE) return notFound();
    if (rc != SQLITE_ROW) return dbError(lease->handle(), "find account");
    Account a;
    a.id = q->integer(0);
    a.headerJSON = q->text(1);
    auto h = q->blob(2);
    a.authHash.assign(h.begin(), h.end());
    return a;
}

vl::Status SqliteStorage::changeCredentials(const std::string& emailKey,
                                            const std::function<bool(const Digest&)>& oldMatches,
                                            const std::string& headerJSON, const Digest& authHash) {
    // An unknown e-mail answers 401 like a wrong key, not 404.
    return write([&](Db& db) -> vl::Status {
        std::int64_t id = 0;
        {
            auto q = db.query("SELECT id, auth_hash FROM accounts WHERE email_key = ?");
            if (!q) return q.error();
            q->bind(1, emailKey);
            int rc = q->step();
            if (rc == SQLITE_DONE) return wrongCredentials();
            if (rc != SQLITE_ROW) return dbError(db.handle(), "find account");
            auto h = q->blob(1);
            if (!oldMatches(Digest(h.begin(), h.end()))) return wrongCredentials();
            id = q->integer(0);
        }
        {
            auto q = db.query("UPDATE accounts SET header = ?, auth_hash = ? WHERE id = ?");
            if (!q) return q.error();
            q->bind(1, headerJSON).bind(2, authHash).bind(3, id);
            VL_TRY(run(db, *q, "update account"));
        }
        auto q = db.query("DELETE FROM tokens WHERE account_id = ?");
        if (!q) return q.error();
        q->bind(1, id);
        return run(db, *q, "drop tokens");
    });
}

vl::Status SqliteStorage::addCode(const Digest& codeHash, UnixNanos expires) {
    return write([&](Db& db) -> vl::Status {
        auto q = db.query("INSERT INTO codes (hash, expires_ns) VALUES (?, ?)");
        if (!q) return q.error();
        q->bind(1, codeHash).bind(2, expires);
        return run(db, *q, "insert code");
    });
}

// ---- tokens ----

vl::Status SqliteStorage::addToken(const Digest& tokenHash, std::int64_t accountID,
                                   const Digest& authHash, UnixNanos expires, UnixNanos now) {
    return write([&](Db& db) -> vl::Status {
        {
            // Purges every token expired by now, whatever its account, as part of each sign-in.
            auto q = db.query("DELETE FROM tokens WHERE expires_ns <= ?");
            if (!q) return q.error();
            q->bind(1, now);
            VL_TRY(run(db, *q, "drop expired tokens"));
        }
        // The SELECT yields a row only when the account exists with this auth hash, so a mismatch
        // inserts nothing instead of failing.
        auto q = db.query(
            "INSERT INTO tokens (hash, account_id, expires_ns) "
            "SELECT ?, id, ? FROM accounts WHERE id = ? AND auth_hash = ?");
        if (!q) return q.error();
        q->bind(1, tokenHash).bind(2, expires).bind(3, accountID).bind(4, authHash);
        VL_TRY(run(db, *q, "insert token"));
        // Counts the rows changed by the insert just run; 0 means the hash no longer matched.
        if (sqlite3_changes(db.handle()) == 0) return wrongCredentials();
        return {};
    });
}

vl::Result<std::int64_t> SqliteStorage::tokenAccount(const Digest& tokenHash, UnixNanos now) {
    auto db = takeReader();
    if (!db) return db.error();
    ReadLease lease(*this, std::move(*db));
    auto q = lease->query("SELECT account_id, expires_ns FROM tokens WHERE hash = ?");
    if (!q) return q.error();
    q->bind(1, tokenHash);
    int rc = q->step();
    // A token is live only while expires_ns is after now, matching the purge in addToken that
    // drops it once expires_ns <= now.
    if (rc == SQLITE_ROW && q->integer(1) > now) return q->integer(0);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return dbError(lease->handle(), "token");
    return vl::err("invalid or expired token", 401);
}

// ---- revisions ----

vl::Result<vl::Version> SqliteStorage::push(std::int64_t accountID, const vl::Version& v,
                                            UnixNanos now) {
    // Filled by the closure on the writer thread and read here only after write() has returned.
    vl::Version stored;
    auto r = write([&](Db& db) -> vl::Status {
        {
            auto q = db.query(
                "SELECT entry_id, n, blob, created_at, server_ns FROM versions "
                "WHERE account_id = ? AND entry_id = ? AND n = ?");
            if (!q) return q.error();
            q->bind(1, accountID).bind(2, v.EntryID).bind(3, v.N);
            int rc = q->step();
            // A replay of the same identity and blob is answered with the stored row, keeping its
            // original server time and writing nothing.
            if (rc == SQLITE_ROW) {
                if (!sameBytes(q->blob(2), v.Blob.bytes()))
                    return vl::err("revision already recorded with another blob", 409);
                auto got = versionFromRow(*q, v.EntryID, v.N);
                if (!got) return got.error();
                stored = std::move(*got);
                return {};
            }
            if (rc != SQLITE_DONE) return dbError(db.handle(), "find revision");
        }
        UnixNanos last = 0;
        {
            auto q = db.query("SELECT last_server_ns FROM accounts WHERE id = ?");
            if (!q) return q.error();
            q->bind(1, accountID);
            if (q->step() != SQLITE_ROW) return dbError(db.handle(), "account clock");
            last = q->integer(0);
        }
        // Strictly increasing within the account, even when the clock steps back.
        UnixNanos at = std::max(now, last + 1);
        {
            auto q = db.query(
                "INSERT INTO versions (account_id, entry_id, n, blob, created_at, server_ns) "
                "VALUES (?, ?, ?, ?, ?, ?)");
            if (!q) return q.error();
            q->bind(1, accountID)
                .bind(2, v.EntryID)
                .bind(3, v.N)
                .bind(4, v.Blob.bytes())
                .bind(5, vl::formatRFC3339(v.CreatedAt))
                .bind(6, at);
            VL_TRY(run(db, *q, "insert revision"));
        }
        auto q = db.query("UPDATE accounts SET last_server_ns = ? WHERE id = ?");
        if (!q) return q.error();
        q->bind(1, at).bind(2, accountID);
        VL_TRY(run(db, *q, "advance account clock"));
        stored = v;
        stored.ServerTime = fromNanos(at);
        return {};
    });
    if (!r) return r.error();
    return stored;
}

vl::Result<std::vector<vl::Version>> SqliteStorage::pull(std::int64_t accountID,
                                                         std::optional<UnixNanos> after) {
    auto db = takeReader();
    if (!db) return db.error();
    ReadLease lease(*this, std::move(*db));
    auto q = lease->query(
        "SELECT entry_id, n, blob, created_at, server_ns FROM versions "
        "WHERE account_id = ? AND server_ns > ? ORDER BY server_ns");
    if (!q) return q.error();
    // Without after, the bound is the smallest int64, which every stored server time exceeds, so
    // all revisions come back.
    q->bind(1, accountID).bind(2, after.value_or(std::numeric_limits<std::int64_t>::min()));
    std::vector<vl::Version> out;
    for (;;) {
        int rc = q->step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return dbError(lease->handle(), "pull");
        // Server times within an account strictly increase, so ORDER BY server_ns yields the order
        // recorded.
        auto v = versionFromRow(*q, q->text(0), q->integer(1));
        if (!v) return v.error();
        out.push_back(std::move(*v));
    }
    return out;
}

}  // namespace vls
