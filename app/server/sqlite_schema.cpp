/*
 * Applies the schema migrations in order, each in its own transaction, and tracks progress in the
 * database's user_version so a later open resumes after the last applied step. migrate reads that
 * version, refuses one above the number of migrations, then appends the version update to each
 * migration's SQL so the schema change and the new version commit together.
 */
#include "sqlite_schema.h"

#include <array>
#include <string>

namespace vls {
namespace {

// Times are nanoseconds since the Unix epoch, UTC. Digests are SHA-256 of
// the secret: auth keys, tokens and codes are never stored as sent.
constexpr std::array kMigrations = {
    // 1: accounts, revisions, sign-in tokens, registration codes.
    R"sql(
CREATE TABLE accounts (
    id             INTEGER PRIMARY KEY,
    email_key      TEXT NOT NULL UNIQUE,
    header         TEXT NOT NULL,
    auth_hash      BLOB NOT NULL,
    last_server_ns INTEGER NOT NULL DEFAULT 0,
    created_ns     INTEGER NOT NULL
);
CREATE TABLE versions (
    seq        INTEGER PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    entry_id   TEXT NOT NULL,
    n          INTEGER NOT NULL,
    blob       BLOB NOT NULL,
    created_at TEXT NOT NULL,
    server_ns  INTEGER NOT NULL,
    UNIQUE (account_id, entry_id, n)
);
CREATE INDEX versions_by_server_time ON versions (account_id, server_ns);
CREATE TABLE tokens (
    hash       BLOB PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    expires_ns INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX tokens_by_account ON tokens (account_id);
CREATE INDEX tokens_by_expiry ON tokens (expires_ns);
CREATE TABLE codes (
    hash       BLOB PRIMARY KEY,
    expires_ns INTEGER NOT NULL
) WITHOUT ROWID;
)sql",
};

// Reads the number of migrations already applied; a database SQLite has just created reports 0, so
// every migration runs.
vl::Result<int> userVersion(Db& db) {
    auto q = db.query("PRAGMA user_version");
    if (!q) return q.error();
    if (q->step() != SQLITE_ROW) return dbError(db.handle(), "reading schema version");
    return static_cast<int>(q->integer(0));
}

}  // namespace

int schemaVersion() {
    return static_cast<int>(kMigrations.size());
}

vl::Status migrate(Db& db) {
    auto have = userVersion(db);
    if (!have) return have.error();
    if (*have > schemaVersion())
        return vl::err("database schema version " + std::to_string(*have) +
                       " is newer than this server's " + std::to_string(schemaVersion()));
    // Runs only the missing steps: with one migration, a database at 0 runs index 0 and ends at 1,
    // and one already at 1 runs nothing.
    for (int v = *have; v < schemaVersion(); ++v) {
        VL_TRY(db.exec("BEGIN IMMEDIATE"));
        // Because user_version is set inside the same transaction as the migration's statements, a
        // failed or interrupted step leaves neither the schema change nor the version bump behind.
        std::string step = std::string(kMigrations[static_cast<std::size_t>(v)]) +
                           "\nPRAGMA user_version = " + std::to_string(v + 1) + ";";
        if (auto r = db.exec(step.c_str()); !r) {
            (void)db.exec("ROLLBACK");
            return r.error().wrap("migrating to schema " + std::to_string(v + 1) + ": ");
        }
        VL_TRY(db.exec("COMMIT"));
    }
    return {};
}

}  // namespace vls
