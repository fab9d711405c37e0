// A thin RAII layer over the SQLite C API: one connection with a cache of
// prepared statements, and a query handle that binds, steps and reads
// columns. Not thread-safe: a connection belongs to one thread at a time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vault/result.h"

namespace vls {

// One use of a cached prepared statement; resets it when it goes away.
class Query {
  public:
    explicit Query(sqlite3_stmt* s) : s_(s) {}
    Query(Query&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    Query& operator=(Query&&) = delete;
    ~Query();

    // Parameters count from 1, as in SQLite.
    Query& bind(int i, std::int64_t v);
    Query& bind(int i, std::string_view v);
    Query& bind(int i, std::span<const std::uint8_t> v);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(s_); }

    // Columns count from 0.
    std::int64_t integer(int col) const { return sqlite3_column_int64(s_, col); }
    std::string text(int col) const;
    std::span<const std::uint8_t> blob(int col) const;

  private:
    sqlite3_stmt* s_;
};

class Db {
  public:
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    // Opens the database file (creating it when `create`), with the settings
    // every connection of the server uses: WAL, durable commits, foreign keys.
    static vl::Result<std::unique_ptr<Db>> open(const std::string& path, bool create);

    // Runs statements that return no rows.
    vl::Status exec(const char* sql);
    // A prepared statement from the cache; each SQL text is compiled once per
    // connection. `sql` must be a string literal (the cache keys on its text).
    vl::Result<Query> query(const char* sql);

    sqlite3* handle() const { return db_; }

  private:
    explicit Db(sqlite3* db) : db_(db) {}
    sqlite3* db_;
    std::unordered_map<std::string_view, sqlite3_stmt*> cache_;
};

// A storage failure as the handlers see it: status 500, SQLite's message
// after the operation's name (logged by the caller, never sent to clients).
vl::Error dbError(sqlite3* db, std::string_view what);

}  // namespace vls
