// Storage in one SQLite database file (WAL, synchronous=FULL).
//
// Writes go to one writer thread that runs whatever is queued as one
// transaction (each write in its own savepoint) and answers the callers only
// after the commit has reached the disk: concurrent pushes share one fsync.
// Reads use a bounded pool of read-only connections and never wait for the
// writer. A checkpointer thread copies the log back into the database file,
// so that work stays off the commit path.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sqlite_db.h"
#include "storage.h"

namespace vls {

class SqliteStorage final : public Storage {
  public:
    // Opens or creates `path` and brings its schema up to date.
    // `maxReaders` bounds the read connections (each holds its own cache).
    static vl::Result<std::unique_ptr<SqliteStorage>> open(const std::string& path,
                                                           std::size_t maxReaders = 8);
    // Finishes the queued writes, then closes the database.
    ~SqliteStorage() override;

    vl::Status createAccount(const NewAccount& a, const Digest& codeHash, bool openRegistration,
                             UnixNanos now) override;
    vl::Result<Account> findAccount(const std::string& emailKey) override;
    vl::Status changeCredentials(const std::string& emailKey,
                                 const std::function<bool(const Digest&)>& oldMatches,
                                 const std::string& headerJSON, const Digest& authHash) override;
    vl::Status addCode(const Digest& codeHash, UnixNanos expires) override;
    vl::Status addToken(const Digest& tokenHash, std::int64_t accountID, const Digest& authHash,
                        UnixNanos expires, UnixNanos now) override;
    vl::Result<std::int64_t> tokenAccount(const Digest& tokenHash, UnixNanos now) override;
    vl::Result<vl::Version> push(std::int64_t accountID, const vl::Version& v,
                                 UnixNanos now) override;
    vl::Result<std::vector<vl::Version>> pull(std::int64_t accountID,
                                              std::optional<UnixNanos> after) override;

  private:
    using Work = std::function<vl::Status(Db&)>;
    struct Job;
    class ReadLease;

    SqliteStorage(std::string path, std::unique_ptr<Db> writer, std::unique_ptr<Db> checkpointer,
                  std::size_t maxReaders);
    // Queues `work` for the writer thread and waits until its transaction
    // has committed (or failed).
    vl::Status write(const Work& work);
    void writerLoop();
    void checkpointLoop();
    void runBatch(std::vector<Job*>& batch);
    vl::Result<std::unique_ptr<Db>> takeReader();
    void giveBack(std::unique_ptr<Db> db);

    std::string path_;
    std::unique_ptr<Db> writer_;

    std::mutex queueMu_;
    std::condition_variable queueCv_;
    std::vector<Job*> queue_;
    bool stopping_ = false;
    std::thread writerThread_;

    std::unique_ptr<Db> checkpointer_;
    std::condition_variable checkpointCv_;  // wakes the checkpointer to stop
    std::thread checkpointThread_;

    std::mutex readersMu_;
    std::condition_variable readersCv_;
    std::vector<std::unique_ptr<Db>> readers_;  // idle
    std::size_t openReaders_ = 0;
    std::size_t maxReaders_;
};

}  // namespace vls
