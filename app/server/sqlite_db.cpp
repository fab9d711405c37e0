#include "sqlite_db.h"

namespace vls {

Query::~Query() {
    if (s_) {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
}

Query& Query::bind(int i, std::int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
}

Query& Query::bind(int i, std::string_view v) {
    sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Query& Query::bind(int i, std::span<const std::uint8_t> v) {
    // A zero-length blob must still bind as a blob, not as NULL.
    static const std::uint8_t kEmpty = 0;
    sqlite3_bind_blob64(s_, i, v.empty() ? &kEmpty : v.data(), v.size(), SQLITE_TRANSIENT);
    return *this;
}

std::string Query::text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    if (!p) return {};
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col)));
}

std::span<const std::uint8_t> Query::blob(int col) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s_, col));
    if (!p) return {};
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))};
}

Db::~Db() {
    for (auto& [sql, s] : cache_) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
}

vl::Result<std::unique_ptr<Db>> Db::open(const std::string& path, bool create) {
    sqlite3* raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        sqlite3_close_v2(raw);
        return vl::err("opening database " + path + ": " + msg, 500);
    }
    std::unique_ptr<Db> db(new Db(raw));
    sqlite3_extended_result_codes(raw, 1);
    // Writers are serialised inside the process; the timeout covers another
    // process (the code command) holding the write lock for a moment.
    sqlite3_busy_timeout(raw, 5000);
    // WAL lets pulls read while a push commits; synchronous=FULL makes every
    // commit reach the disk before the answer is sent.
    VL_TRY(db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"));
    return db;
}

vl::Status Db::exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string text = msg ? msg : sqlite3_errmsg(db_);
        sqlite3_free(msg);
        return vl::err("storage error: " + text, 500);
    }
    return {};
}

vl::Result<Query> Db::query(const char* sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            return dbError(db_, "prepare");
        it = cache_.emplace(sql, s).first;
    }
    return Query(it->second);
}

vl::Error dbError(sqlite3* db, std::string_view what) {
    return vl::err("storage error: " + std::string(what) + ": " + sqlite3_errmsg(db), 500);
}

}  // namespace vls
