// One PostgreSQL connection (libpq) with its prepared statements, and the
// small value types to bind parameters and read rows. Parameters and results
// travel in binary form, so blobs and 64-bit integers need no text escaping.
// Not thread-safe: a connection belongs to one thread at a time (see pg_pool.h).
//
// Failures are vl::Error values: status 503 when the database cannot be
// reached or the connection broke (the caller cannot know whether a COMMIT
// in flight took effect, so nothing may be acknowledged), 500 otherwise.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault/result.h"

namespace vls {

// A statement prepared on every connection: its name is its index.
struct PgStatement {
    const char* sql;
};

// Parameters of one statement, in order ($1, $2, ...). The SQL casts each
// placeholder ($1::bigint, $2::bytea, $3::text) so the binary forms are known.
class PgParams {
  public:
    PgParams& add(std::int64_t v);
    PgParams& add(std::string_view text);
    PgParams& add(std::span<const std::uint8_t> bytes);

    int size() const { return static_cast<int>(values_.size()); }
    const char* const* values() const { return values_.data(); }
    const int* lengths() const { return lengths_.data(); }
    const int* formats() const { return formats_.data(); }

  private:
    std::vector<std::unique_ptr<char[]>> ints_;  // big-endian int8 values
    std::vector<const char*> values_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
};

// The rows of one statement's answer (binary columns).
class PgRows {
  public:
    explicit PgRows(PGresult* r) : r_(r, &PQclear) {}
    int count() const { return PQntuples(r_.get()); }
    std::int64_t integer(int row, int col) const;  // int8 column
    std::string text(int row, int col) const;
    std::span<const std::uint8_t> bytes(int row, int col) const;
    bool boolean(int row, int col) const { return *PQgetvalue(r_.get(), row, col) != 0; }
    bool null(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }

  private:
    std::unique_ptr<PGresult, void (*)(PGresult*)> r_;
};

class PgConn {
  public:
    ~PgConn();
    PgConn(const PgConn&) = delete;
    PgConn& operator=(const PgConn&) = delete;

    // Connects to `url` (a libpq connection URI) and prepares `statements`.
    static vl::Result<std::unique_ptr<PgConn>> connect(const std::string& url,
                                                       std::span<const PgStatement> statements);

    // Runs SQL without parameters (several statements allowed); no rows.
    vl::Status exec(const char* sql);
    // Runs SQL without parameters and returns its rows (binary columns).
    vl::Result<PgRows> query(const char* sql);
    // Runs prepared statement number `stmt`. On failure `sqlstate`, when
    // given, receives PostgreSQL's error code ("23505": unique violation).
    vl::Result<PgRows> run(int stmt, const PgParams& params, std::string* sqlstate = nullptr);

    // True once the connection is known to be unusable.
    bool broken() const { return lost_ || PQstatus(conn_) != CONNECTION_OK; }

  private:
    explicit PgConn(PGconn* c) : conn_(c) {}
    vl::Error failure(PGresult* r, std::string_view what, std::string* sqlstate);
    PGconn* conn_;
    bool lost_ = false;
};

// True when `sqlstate` says the server went away or is starting or stopping.
bool pgUnavailable(std::string_view sqlstate);

// The error for an unreachable or broken database.
vl::Error pgUnavailableError(std::string_view detail);

}  // namespace vls
