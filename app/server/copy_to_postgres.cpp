/*
 * Copies the accounts, versions, codes and tokens tables row by row from SQLite into PostgreSQL
 * through the statements in kStatements. copyToPostgres migrates both schemas first, using a
 * separate PostgreSQL connection for pgMigrate and connecting with kStatements only after that has
 * run. It then opens a transaction on each side, locks the four target tables, checks that
 * accounts is empty and lets copyRows stream each SQLite query through eachRow into one INSERT per
 * row. Once the copy has run, SQLite gets COMMIT whatever the outcome; PostgreSQL is committed on
 * success and rolled back on any error.
 */
#include "copy_to_postgres.h"

#include "pg_conn.h"
#include "pg_schema.h"
#include "sqlite_db.h"
#include "sqlite_schema.h"

namespace vls {
namespace {

// The enumerators follow the order of the entries in kStatements below.
enum Stmt { kAccount, kVersion, kCode, kToken };

// Every parameter has an explicit cast, so its type comes from the statement text; the $n order
// matches the order of add() calls in copyRows.
constexpr PgStatement kStatements[] = {
    {"INSERT INTO accounts (id, email_key, header, auth_hash, last_server_ns, created_ns) "
     "VALUES ($1::bigint, $2::text, $3::text, $4::bytea, $5::bigint, $6::bigint)"},
    {"INSERT INTO versions (account_id, entry_id, n, blob, created_at, server_ns) "
     "VALUES ($1::bigint, $2::text, $3::bigint, $4::bytea, $5::text, $6::bigint)"},
    {"INSERT INTO codes (hash, expires_ns) VALUES ($1::bytea, $2::bigint)"},
    {"INSERT INTO tokens (hash, account_id, expires_ns) VALUES ($1::bytea, $2::bigint, "
     "$3::bigint)"},
};

// Runs `q` to its end, handing each row to `row`.
template <class Row>
vl::Result<std::size_t> eachRow(Db& db, Query& q, const char* what, Row row) {
    // Counts the rows handed to `row`: SQLITE_DONE ends with that count, any other step code
    // becomes an error labelled with `what`, and a failing row stops at once with its error,
    // leaving earlier inserts inside the open PostgreSQL transaction.
    std::size_t n = 0;
    for (;;) {
        int rc = q.step();
        if (rc == SQLITE_DONE) return n;
        if (rc != SQLITE_ROW) return dbError(db.handle(), what);
        VL_TRY(row());
        ++n;
    }
}

// Accounts go first, by id, before revisions (in seq order) and tokens that refer to them; each
// count in `c` is set only when its table has finished.
vl::Result<std::size_t> copyRows(Db& src, PgConn& dst, CopyCounts& c) {
    {
        auto q = src.query(
            "SELECT id, email_key, header, auth_hash, last_server_ns, created_ns FROM accounts "
            "ORDER BY id");
        if (!q) return q.error();
        // Column i of the SELECT becomes parameter $(i+1) of kAccount; auth_hash is read as a blob
        // to fill the bytea parameter.
        auto n = eachRow(src, *q, "reading accounts", [&]() -> vl::Status {
            VL_TRY(dst.run(kAccount, PgParams()
                                         .add(q->integer(0))
                                         .add(q->text(1))
                                         .add(q->text(2))
                                         .add(q->blob(3))
                                         .add(q->integer(4))
                                         .add(q->integer(5))));
            return {};
        });
        if (!n) return n.error();
        c.accounts = *n;
    }
    {
        auto q = src.query(
            "SELECT account_id, entry_id, n, blob, created_at, server_ns FROM versions "
            "ORDER BY seq");
        if (!q) return q.error();
        auto n = eachRow(src, *q, "reading revisions", [&]() -> vl::Status {
            VL_TRY(dst.run(kVersion, PgParams()
                                         .add(q->integer(0))
                                         .add(q->text(1))
                                         .add(q->integer(2))
                                         .add(q->blob(3))
                                         .add(q->text(4))
                                         .add(q->integer(5))));
            return {};
        });
        if (!n) return n.error();
        c.revisions = *n;
    }
    {
        auto q = src.query("SELECT hash, expires_ns FROM codes");
        if (!q) return q.error();
        auto n = eachRow(src, *q, "reading codes", [&]() -> vl::Status {
            VL_TRY(dst.run(kCode, PgParams().add(q->blob(0)).add(q->integer(1))));
            return {};
        });
        if (!n) return n.error();
        c.codes = *n;
    }
    auto q = src.query("SELECT hash, account_id, expires_ns FROM tokens");
    if (!q) return q.error();
    auto n = eachRow(src, *q, "reading tokens", [&]() -> vl::Status {
        VL_TRY(dst.run(kToken, PgParams().add(q->blob(0)).add(q->integer(1)).add(q->integer(2))));
        return {};
    });
    if (!n) return n.error();
    c.tokens = *n;
    // Only the success of this result is used by copyToPostgres; the per-table counts travel back
    // through `c`.
    return c.accounts;
}

}  // namespace

vl::Result<CopyCounts> copyToPostgres(const std::string& sqlitePath, const std::string& url) {
    auto src = Db::open(sqlitePath, false);
    if (!src) return src.error();
    // Both sides are migrated before anything is read or written, so the SELECTs here and the
    // INSERTs in kStatements name columns that exist.
    VL_TRY(migrate(**src));
    {
        auto schema = PgConn::connect(url, {});
        if (!schema) return schema.error();
        VL_TRY(pgMigrate(**schema));
    }
    auto dst = PgConn::connect(url, kStatements);
    if (!dst) return dst.error();
    PgConn& pg = **dst;

    CopyCounts counts;
    // One read transaction on SQLite: a consistent picture even if a server
    // still writes to it.
    VL_TRY((*src)->exec("BEGIN"));
    VL_TRY(pg.exec("BEGIN"));
    auto copied = [&]() -> vl::Status {
        // Servers already running on the target wait until the copy is done.
        VL_TRY(pg.exec("LOCK TABLE accounts, versions, codes, tokens IN EXCLUSIVE MODE"));
        auto held = pg.query("SELECT count(*)::bigint FROM accounts");
        if (!held) return held.error();
        // The check runs after the lock, so no server can add an account between the count and the
        // copy.
        if (held->integer(0, 0) != 0)
            return vl::err(
                "the PostgreSQL database already holds accounts: copy into an empty one");
        VL_TRY(copyRows(**src, pg, counts));
        // New accounts continue after the copied ids.
        VL_TRY(
            pg.query("SELECT setval(pg_get_serial_sequence('accounts', 'id'), "
                     "coalesce(max(id), 0) + 1, false) FROM accounts"));
        return {};
    }();
    (void)(*src)->exec("COMMIT");
    if (!copied) {
        (void)pg.exec("ROLLBACK");
        return copied.error();
    }
    VL_TRY(pg.exec("COMMIT"));
    return counts;
}

}  // namespace vls
