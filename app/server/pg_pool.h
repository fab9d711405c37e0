// A bounded pool of PostgreSQL connections, each with the same prepared
// statements, that runs a caller's work inside one transaction or as plain
// reads.
//
// Connections are opened on demand, up to `maxConnections`; callers beyond
// that wait for one to come back. A connection that broke (the database
// restarted, the network dropped) is thrown away and a fresh one is opened
// for the next caller, so the pool recovers by itself once the database is
// back. While it cannot be reached, calls fail at once with status 503.
//
// A transaction counts as written only when its COMMIT was answered: when
// the connection breaks before that, the call fails with 503, whether or not
// the database kept it, so nothing is ever acknowledged that is not
// committed. The one retry the pool makes is safe by construction: a
// connection that had been idle in the pool and turns out to be dead at the
// first statement (before anything was sent that could change data) is
// replaced once.
//
// Thread-safe.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "pg_conn.h"

namespace vls {

class PgPool {
  public:
    using Work = std::function<vl::Status(PgConn&)>;

    PgPool(std::string url, std::span<const PgStatement> statements, std::size_t maxConnections);

    // BEGIN, `work`, COMMIT; a failed `work` is rolled back and its error returned.
    vl::Status transaction(const Work& work);
    // `work` on its own (each statement commits by itself): for reads.
    vl::Status read(const Work& work);

  private:
    struct Lease {
        std::unique_ptr<PgConn> conn;
        bool reused = false;  // came from the idle list, may have gone stale
    };
    vl::Result<Lease> take();
    void giveBack(std::unique_ptr<PgConn> conn);  // drops a broken one
    vl::Status attempt(const Work& work, bool txn, bool& retry);

    std::string url_;
    std::vector<PgStatement> statements_;
    std::size_t max_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<PgConn>> idle_;
    std::size_t open_ = 0;
};

}  // namespace vls
