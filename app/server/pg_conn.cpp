#include "pg_conn.h"

#include <cstring>

namespace vls {
namespace {

std::string oneLine(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (char& c : s)
        if (c == '\n') c = ' ';
    return s;
}

}  // namespace

PgParams& PgParams::add(std::int64_t v) {
    auto buf = std::make_unique<char[]>(8);
    auto u = static_cast<std::uint64_t>(v);
    for (int i = 7; i >= 0; --i, u >>= 8) buf[i] = static_cast<char>(u & 0xff);
    values_.push_back(buf.get());
    ints_.push_back(std::move(buf));
    lengths_.push_back(8);
    formats_.push_back(1);
    return *this;
}

PgParams& PgParams::add(std::string_view text) {
    // libpq never reads past the length of a binary parameter; an empty one
    // still needs a non-null pointer, or it would be NULL.
    values_.push_back(text.empty() ? "" : text.data());
    lengths_.push_back(static_cast<int>(text.size()));
    formats_.push_back(1);
    return *this;
}

PgParams& PgParams::add(std::span<const std::uint8_t> bytes) {
    values_.push_back(bytes.empty() ? "" : reinterpret_cast<const char*>(bytes.data()));
    lengths_.push_back(static_cast<int>(bytes.size()));
    formats_.push_back(1);
    return *this;
}

std::int64_t PgRows::integer(int row, int col) const {
    const auto* p = reinterpret_cast<const unsigned char*>(PQgetvalue(r_.get(), row, col));
    if (PQgetlength(r_.get(), row, col) != 8) return 0;
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = (u << 8) | p[i];
    return static_cast<std::int64_t>(u);
}

std::string PgRows::text(int row, int col) const {
    return std::string(PQgetvalue(r_.get(), row, col),
                       static_cast<std::size_t>(PQgetlength(r_.get(), row, col)));
}

std::span<const std::uint8_t> PgRows::bytes(int row, int col) const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(PQgetvalue(r_.get(), row, col));
    return {p, static_cast<std::size_t>(PQgetlength(r_.get(), row, col))};
}

bool pgUnavailable(std::string_view sqlstate) {
    // Class 08: connection exceptions; 57P01..57P03: shutting down, crash
    // shutdown, cannot connect now (starting up or recovering).
    return sqlstate.substr(0, 2) == "08" || sqlstate == "57P01" || sqlstate == "57P02" ||
           sqlstate == "57P03";
}

vl::Error pgUnavailableError(std::string_view detail) {
    return vl::err("storage unavailable: " + std::string(detail), 503);
}

PgConn::~PgConn() {
    PQfinish(conn_);
}

vl::Result<std::unique_ptr<PgConn>> PgConn::connect(const std::string& url,
                                                    std::span<const PgStatement> statements) {
    // Defaults that the URL may override: an unreachable host fails a request
    // in seconds, and a peer that vanished without closing the connection is
    // noticed by TCP keepalives instead of after hours.
    const char* keys[] = {"connect_timeout",  "keepalives_idle", "keepalives_interval",
                          "keepalives_count", "dbname",          nullptr};
    const char* values[] = {"5", "10", "5", "3", url.c_str(), nullptr};
    PGconn* raw = PQconnectdbParams(keys, values, 1);
    std::unique_ptr<PgConn> c(new PgConn(raw));
    if (!raw) return pgUnavailableError("out of memory");
    if (PQstatus(raw) != CONNECTION_OK)
        return pgUnavailableError("connecting: " + oneLine(PQerrorMessage(raw)));
    // Server times are computed in the server; the session settings only
    // keep messages readable and statements from waiting forever on a lock.
    VL_TRY(c->exec("SET client_min_messages = warning; SET lock_timeout = '10s'"));
    for (std::size_t i = 0; i < statements.size(); ++i) {
        std::string name = std::to_string(i);
        PGresult* r = PQprepare(raw, name.c_str(), statements[i].sql, 0, nullptr);
        if (PQresultStatus(r) != PGRES_COMMAND_OK) return c->failure(r, statements[i].sql, nullptr);
        PQclear(r);
    }
    return c;
}

vl::Error PgConn::failure(PGresult* r, std::string_view what, std::string* sqlstate) {
    std::string state;
    if (const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr) state = s;
    std::string msg = oneLine(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
    if (msg.empty()) msg = oneLine(PQerrorMessage(conn_));
    PQclear(r);
    if (sqlstate) *sqlstate = state;
    // An error without a SQLSTATE comes from libpq itself: the connection
    // failed (PQstatus may not say so yet when the peer closed it mid-answer).
    if (state.empty() || broken() || pgUnavailable(state)) {
        lost_ = true;
        return pgUnavailableError(std::string(what) + ": " + msg);
    }
    return vl::err("storage error: " + std::string(what) + ": " + msg, 500);
}

vl::Status PgConn::exec(const char* sql) {
    PGresult* r = PQexec(conn_, sql);
    auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) return failure(r, sql, nullptr);
    PQclear(r);
    return {};
}

vl::Result<PgRows> PgConn::query(const char* sql) {
    PGresult* r = PQexecParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 1);
    auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) return failure(r, sql, nullptr);
    return PgRows(r);
}

vl::Result<PgRows> PgConn::run(int stmt, const PgParams& params, std::string* sqlstate) {
    std::string name = std::to_string(stmt);
    PGresult* r = PQexecPrepared(conn_, name.c_str(), params.size(), params.values(),
                                 params.lengths(), params.formats(), 1);
    auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        return failure(r, "statement " + name, sqlstate);
    return PgRows(r);
}

}  // namespace vls
