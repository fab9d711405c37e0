// Storage in a PostgreSQL database that several servers may share.
//
// Everything that must be atomic is atomic in the database, not in the
// process: a push locks its account's row (FOR UPDATE) and computes the
// server time from it inside the transaction, so server times increase
// strictly per account whichever server records them, and pushes to one
// account commit in the order of their server times; the identity of a
// revision is the table's primary key; a registration code is consumed by
// a DELETE that only one transaction can win; tokens live in the database,
// so every server accepts them and a password change drops them for all.
//
// Every write is committed (PostgreSQL's synchronous commit) before the
// call returns. While the database cannot be reached, calls fail with
// status 503 (see pg_pool.h). Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "pg_pool.h"
#include "storage.h"

namespace vls {

class PgStorage final : public Storage {
  public:
    // Connects to `url` (postgresql://...), brings the schema up to date and
    // keeps at most `maxConnections` connections open.
    static vl::Result<std::unique_ptr<PgStorage>> open(const std::string& url,
                                                       std::size_t maxConnections = 16);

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
    explicit PgStorage(const std::string& url, std::size_t maxConnections);
    PgPool pool_;
};

// True for a --db value that names a PostgreSQL database.
bool isPostgresURL(const std::string& s);

}  // namespace vls
