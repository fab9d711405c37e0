#include "pg_storage.h"

#include <algorithm>
#include <limits>

#include "pg_schema.h"

namespace vls {
namespace {

enum Stmt {
    kFindAccount,
    kConsumeCode,
    kInsertAccount,
    kLockAccountByEmail,
    kUpdateCredentials,
    kDropTokens,
    kAddCode,
    kDropExpiredTokens,
    kAddToken,
    kTokenAccount,
    kPush,
    kPull,
};

// In the order of Stmt.
constexpr PgStatement kStatements[] = {
    {"SELECT id, header, auth_hash FROM accounts WHERE email_key = $1::text"},
    {"DELETE FROM codes WHERE hash = $1::bytea AND (expires_ns = 0 OR expires_ns > $2::bigint) "
     "RETURNING hash"},
    {"INSERT INTO accounts (email_key, header, auth_hash, created_ns) "
     "VALUES ($1::text, $2::text, $3::bytea, $4::bigint) "
     "ON CONFLICT (email_key) DO NOTHING RETURNING id"},
    {"SELECT id, auth_hash FROM accounts WHERE email_key = $1::text FOR UPDATE"},
    {"UPDATE accounts SET header = $1::text, auth_hash = $2::bytea WHERE id = $3::bigint"},
    {"DELETE FROM tokens WHERE account_id = $1::bigint"},
    {"INSERT INTO codes (hash, expires_ns) VALUES ($1::bytea, $2::bigint)"},
    {"DELETE FROM tokens WHERE expires_ns <= $1::bigint"},
    // FOR SHARE: a password change either waits for this token and then drops
    // it, or commits first and this insert finds no matching row.
    {"INSERT INTO tokens (hash, account_id, expires_ns) "
     "SELECT $1::bytea, id, $3::bigint FROM accounts "
     "WHERE id = $2::bigint AND auth_hash = $4::bytea FOR SHARE RETURNING account_id"},
    {"SELECT account_id FROM tokens WHERE hash = $1::bytea AND expires_ns > $2::bigint"},
    {"SELECT blob, created_at, server_ns, inserted FROM "
     "vl_push($1::bigint, $2::text, $3::bigint, $4::bytea, $5::text, $6::bigint)"},
    {"SELECT entry_id, n, blob, created_at, server_ns FROM versions "
     "WHERE account_id = $1::bigint AND server_ns > $2::bigint ORDER BY server_ns"},
};

vl::Error wrongCredentials() {
    return vl::err("wrong e-mail or auth key", 401);
}

bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Columns blob, created_at, server_ns starting at `col`.
vl::Result<vl::Version> versionFromRow(const PgRows& rows, int row, int col, std::string entryID,
                                       std::int64_t n) {
    vl::Version v;
    v.EntryID = std::move(entryID);
    v.N = n;
    auto blob = rows.bytes(row, col);
    v.Blob.assign(blob.begin(), blob.end());
    auto created = vl::parseRFC3339(rows.text(row, col + 1));
    if (!created)
        return vl::err("storage error: stored creation time: " + created.error().text, 500);
    v.CreatedAt = *created;
    v.ServerTime = fromNanos(rows.integer(row, col + 2));
    return v;
}

}  // namespace

bool isPostgresURL(const std::string& s) {
    return s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0;
}

PgStorage::PgStorage(const std::string& url, std::size_t maxConnections)
    : pool_(url, kStatements, maxConnections) {}

vl::Result<std::unique_ptr<PgStorage>> PgStorage::open(const std::string& url,
                                                       std::size_t maxConnections) {
    // The schema first, on a connection of its own: the statements of the
    // pool can only be prepared once their tables exist.
    {
        auto db = PgConn::connect(url, {});
        if (!db) return db.error();
        VL_TRY(pgMigrate(**db));
    }
    return std::unique_ptr<PgStorage>(new PgStorage(url, maxConnections));
}

vl::Status PgStorage::createAccount(const NewAccount& a, const Digest& codeHash,
                                    bool openRegistration, UnixNanos now) {
    return pool_.transaction([&](PgConn& db) -> vl::Status {
        if (!openRegistration) {
            auto consumed = db.run(kConsumeCode, PgParams().add(codeHash).add(now));
            if (!consumed) return consumed.error();
            if (consumed->count() == 0) return vl::err("registration code refused", 403);
        }
        // Refused for an existing account, the code stays: the transaction rolls back.
        auto id = db.run(kInsertAccount,
                         PgParams().add(a.emailKey).add(a.headerJSON).add(a.authHash).add(now));
        if (!id) return id.error();
        if (id->count() == 0) return vl::err("account already exists", 409);
        return {};
    });
}

vl::Result<Account> PgStorage::findAccount(const std::string& emailKey) {
    Account a;
    auto r = pool_.read([&](PgConn& db) -> vl::Status {
        auto rows = db.run(kFindAccount, PgParams().add(emailKey));
        if (!rows) return rows.error();
        if (rows->count() == 0) return vl::err("no such account", 404);
        a.id = rows->integer(0, 0);
        a.headerJSON = rows->text(0, 1);
        auto h = rows->bytes(0, 2);
        a.authHash.assign(h.begin(), h.end());
        return {};
    });
    if (!r) return r.error();
    return a;
}

vl::Status PgStorage::changeCredentials(const std::string& emailKey,
                                        const std::function<bool(const Digest&)>& oldMatches,
                                        const std::string& headerJSON, const Digest& authHash) {
    return pool_.transaction([&](PgConn& db) -> vl::Status {
        auto rows = db.run(kLockAccountByEmail, PgParams().add(emailKey));
        if (!rows) return rows.error();
        if (rows->count() == 0) return wrongCredentials();
        auto h = rows->bytes(0, 1);
        if (!oldMatches(Digest(h.begin(), h.end()))) return wrongCredentials();
        std::int64_t id = rows->integer(0, 0);
        VL_TRY(db.run(kUpdateCredentials, PgParams().add(headerJSON).add(authHash).add(id)));
        VL_TRY(db.run(kDropTokens, PgParams().add(id)));
        return {};
    });
}

vl::Status PgStorage::addCode(const Digest& codeHash, UnixNanos expires) {
    return pool_.read([&](PgConn& db) -> vl::Status {
        VL_TRY(db.run(kAddCode, PgParams().add(codeHash).add(expires)));
        return {};
    });
}

vl::Status PgStorage::addToken(const Digest& tokenHash, std::int64_t accountID,
                               const Digest& authHash, UnixNanos expires, UnixNanos now) {
    // Two statements that commit each on its own: the clean-up need not be
    // atomic with the insert, and it usually deletes nothing, which costs no
    // log flush.
    return pool_.read([&](PgConn& db) -> vl::Status {
        VL_TRY(db.run(kDropExpiredTokens, PgParams().add(now)));
        auto added =
            db.run(kAddToken, PgParams().add(tokenHash).add(accountID).add(expires).add(authHash));
        if (!added) return added.error();
        if (added->count() == 0) return wrongCredentials();
        return {};
    });
}

vl::Result<std::int64_t> PgStorage::tokenAccount(const Digest& tokenHash, UnixNanos now) {
    std::int64_t id = 0;
    auto r = pool_.read([&](PgConn& db) -> vl::Status {
        auto rows = db.run(kTokenAccount, PgParams().add(tokenHash).add(now));
        if (!rows) return rows.error();
        if (rows->count() == 0) return vl::err("invalid or expired token", 401);
        id = rows->integer(0, 0);
        return {};
    });
    if (!r) return r.error();
    return id;
}

vl::Result<vl::Version> PgStorage::push(std::int64_t accountID, const vl::Version& v,
                                        UnixNanos now) {
    // One statement, committed on its own (vl_push in the schema): it locks
    // the account's row, which orders every push to the account across
    // servers, and takes a server time that is `now` or 1 ns after the
    // account's latest, even when a clock steps back or another server's
    // clock runs behind. Running it twice is harmless: the second run finds
    // the identity taken by the same blob and answers the stored revision,
    // so the pool's retry on a stale connection cannot record anything twice.
    vl::Version stored;
    const vl::Bytes blob = v.Blob.bytes();
    auto r = pool_.read([&](PgConn& db) -> vl::Status {
        std::string created = vl::formatRFC3339(v.CreatedAt);
        auto rows = db.run(kPush, PgParams()
                                      .add(accountID)
                                      .add(v.EntryID)
                                      .add(std::int64_t{v.N})
                                      .add(blob)
                                      .add(created)
                                      .add(now));
        if (!rows) return rows.error();
        if (rows->count() == 0) return vl::err("no such account", 404);
        if (rows->boolean(0, 3)) {  // inserted
            stored = v;
            stored.ServerTime = fromNanos(rows->integer(0, 2));
            return {};
        }
        // The identity was taken: the same blob is a repeat, another one a clash.
        if (!sameBytes(rows->bytes(0, 0), blob))
            return vl::err("revision already recorded with another blob", 409);
        auto got = versionFromRow(*rows, 0, 0, v.EntryID, v.N);
        if (!got) return got.error();
        stored = std::move(*got);
        return {};
    });
    if (!r) return r.error();
    return stored;
}

vl::Result<std::vector<vl::Version>> PgStorage::pull(std::int64_t accountID,
                                                     std::optional<UnixNanos> after) {
    std::vector<vl::Version> out;
    auto r = pool_.read([&](PgConn& db) -> vl::Status {
        out.clear();
        auto rows = db.run(kPull, PgParams().add(accountID).add(
                                      after.value_or(std::numeric_limits<std::int64_t>::min())));
        if (!rows) return rows.error();
        out.reserve(static_cast<std::size_t>(rows->count()));
        for (int i = 0; i < rows->count(); ++i) {
            auto v = versionFromRow(*rows, i, 2, rows->text(i, 0), rows->integer(i, 1));
            if (!v) return v.error();
            out.push_back(std::move(*v));
        }
        return {};
    });
    if (!r) return r.error();
    return out;
}

}  // namespace vls
