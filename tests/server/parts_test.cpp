// The server's parts on their own: throttle, flags, codes, and the SQLite
// storage with an injected clock.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "options.h"
#include "result_checks.h"
#include "secrets.h"
#include "sqlite_schema.h"
#include "sqlite_storage.h"
#include "test_vault.h"
#include "throttle.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;
using vls::UnixNanos;

// Three failures of "a" at the same instant reach the limit of 3 and throttle it, while "b" is
// still free. At 9 minutes "a" is still inside its 10-minute window. At exactly 10 minutes it is
// no longer throttled, so the window's end point counts as outside. The second half shows that a
// success resets the count: two failures, then a success, then two more leave "b" at two, below
// the limit.
TEST(Throttle, CountsFailuresPerKeyWithinAWindow) {
    vls::Throttle::Clock::time_point now{};
    // The clock lambda captures `now` by reference, so each `now +=` below moves the throttle's
    // time without any sleeping.
    vls::Throttle t(3, 10min, [&] { return now; });
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(t.throttled("a"));
        t.failed("a");
    }
    EXPECT_TRUE(t.throttled("a"));
    EXPECT_FALSE(t.throttled("b"));
    now += 9min;
    EXPECT_TRUE(t.throttled("a"));
    now += 1min;
    EXPECT_FALSE(t.throttled("a")) << "the window has ended";

    t.failed("b");
    t.failed("b");
    // The two failures before this call stop counting, which is why the two after it are not
    // enough to throttle.
    t.succeeded("b");
    t.failed("b");
    t.failed("b");
    EXPECT_FALSE(t.throttled("b")) << "a success forgets earlier failures";
}

// With a limit of one failure and a one-minute window, four keys each fail once. Two minutes later
// their windows have ended. Failing a fifth key must still throttle it, and none of the old keys
// may stay throttled.
TEST(Throttle, StaysBoundedInMemory) {
    vls::Throttle::Clock::time_point now{};
    vls::Throttle t(
        1, 1min, [&] { return now; }, 4);
    for (int i = 0; i < 4; ++i) t.failed("old" + std::to_string(i));
    now += 2min;
    t.failed("new");  // prunes the finished windows
    EXPECT_TRUE(t.throttled("new"));
    // "old0" failed first, so this shows the oldest finished window is gone and not merely
    // outranked.
    EXPECT_FALSE(t.throttled("old0"));
}

// Durations join s, m, h and d units ("1h30m" is 90 minutes, "7d" is 168 hours). A bare "0" is
// accepted, but "10" without a unit is refused. An unknown unit, a sign, a trailing sign, an empty
// text and a count too large to hold are all refused.
TEST(Options, Durations) {
    struct Case {
        const char* text;
        std::chrono::nanoseconds want;  // 0 with ok=false: refused
        bool ok;
    };
    const Case cases[] = {
        {"90s", 90s, true}, {"15m", 15min, true}, {"1h30m", 90min, true},      {"7d", 168h, true},
        {"0", 0s, true},    {"", 0s, false},      {"10", 0s, false},           {"5w", 0s, false},
        {"-5m", 0s, false}, {"1h-", 0s, false},   {"99999999999d", 0s, false},
    };
    for (const auto& c : cases) {
        auto d = vls::parseDuration(c.text);
        EXPECT_EQ(d.ok(), c.ok) << c.text;
        // The stored value is only compared when the parse succeeded, since refused cases carry a
        // zero placeholder.
        if (d.ok()) {
            EXPECT_EQ(*d, c.want) << c.text;
        }
    }
}

// An IPv6 host must be bracketed, so "::1:80" is refused rather than split at its last colon. A
// port is required, must not exceed 65535, and needs a host before it. The loopback cases cover
// the whole 127 range, ::1 and "localhost", while wildcard and public addresses are not loopback.
TEST(Options, ListenAddresses) {
    struct Case {
        const char* text;
        bool ok;
        std::string host;
        int port;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1:8443", true, "127.0.0.1", 8443, true},
        {"127.1.2.3:0", true, "127.1.2.3", 0, true},
        {"[::1]:9000", true, "::1", 9000, true},
        {"localhost:1", true, "localhost", 1, true},
        {"0.0.0.0:443", true, "0.0.0.0", 443, false},
        {"[::]:443", true, "::", 443, false},
        {"192.0.2.1:443", true, "192.0.2.1", 443, false},
        {"::1:80", false, "", 0, false},
        {"127.0.0.1", false, "", 0, false},
        {"127.0.0.1:65536", false, "", 0, false},
        {":80", false, "", 0, false},
    };
    for (const auto& c : cases) {
        std::string host;
        int port = -1;
        auto r = vls::parseListen(c.text, host, port);
        EXPECT_EQ(r.ok(), c.ok) << c.text;
        // After a refusal, host and port are left unchecked; only accepted texts must fill them.
        if (!r.ok()) continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(vls::isLoopback(host), c.loopback) << c.text;
    }
}

// Each limit flag lands in its own field of serve.http, except --throttle-keys, which sits on
// serve itself. Duration flags go through the same parser as above, so "1m" becomes 60 seconds.
TEST(Options, LimitsAreFlags) {
    auto cmd = vls::parseCommand({"--data",
                                  "/d",
                                  "--threads",
                                  "3",
                                  "--max-connections",
                                  "100",
                                  "--max-source-connections",
                                  "5",
                                  "--max-header-lines",
                                  "9",
                                  "--max-head-bytes",
                                  "2048",
                                  "--head-timeout",
                                  "3s",
                                  "--idle-timeout",
                                  "1m",
                                  "--max-body-bytes",
                                  "4096",
                                  "--min-body-rate",
                                  "100",
                                  "--max-body-memory",
                                  "65536",
                                  "--max-queued",
                                  "7",
                                  "--backlog",
                                  "128",
                                  "--throttle-keys",
                                  "50"});
    ASSERT_TRUE(cmd.ok()) << cmd.error().text;
    const auto& h = cmd->serve.http;
    EXPECT_EQ(h.threads, 3u);
    EXPECT_EQ(h.maxConnections, 100u);
    EXPECT_EQ(h.maxSourceConnections, 5u);
    EXPECT_EQ(h.maxHeaderLines, 9u);
    EXPECT_EQ(h.maxHeadBytes, 2048u);
    EXPECT_EQ(h.headTimeout, 3s);
    EXPECT_EQ(h.idleTimeout, 60s);
    EXPECT_EQ(h.maxBodyBytes, 4096u);
    EXPECT_EQ(h.minBodyRate, 100u);
    EXPECT_EQ(h.maxBodyMemory, 65536u);
    EXPECT_EQ(h.maxQueued, 7u);
    EXPECT_EQ(h.backlog, 128);
    EXPECT_EQ(cmd->serve.throttleKeys, 50u);

    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Zero counts are refused. Durations must lie from 1s to 24h: "0" parses as a duration but is
    // below the range, and "2d" is 48 hours, above it. A non-numeric backlog names its allowed
    // range in the message.
    const Case bad[] = {
        {{"--max-header-lines", "0"}, "--max-header-lines: not a positive number: 0"},
        {{"--head-timeout", "0"}, "--head-timeout: invalid duration 0 (1s to 24h)"},
        {{"--idle-timeout", "2d"}, "--idle-timeout: invalid duration 2d (1s to 24h)"},
        {{"--backlog", "x"}, "--backlog: not a number from 1 to 1048576: x"},
    };
    for (const auto& c : bad) {
        auto args = c.args;
        // Each bad case gets a valid --data appended, so the flag under test is the only possible
        // cause of the error.
        args.insert(args.end(), {"--data", "/d"});
        auto r = vls::parseCommand(args);
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error().text, c.error);
    }
}

TEST(Options, DatabaseChoice) {
    const std::string url = "postgresql://vl@/vestrel?host=/run/postgresql";
    auto serve = vls::parseCommand({"--data", "/d", "--db", url, "--db-connections", "4"});
    ASSERT_TRUE(serve.ok()) << serve.error().text;
    EXPECT_EQ(serve->kind, vls::Command::Serve);
    EXPECT_EQ(serve->serve.db, url);
    EXPECT_EQ(serve->serve.dbConnections, 4u);
    auto sqlite = vls::parseCommand({"--data", "/d"});
    ASSERT_TRUE(sqlite.ok());
    EXPECT_EQ(sqlite->serve.db, "") << "SQLite stays the default";
    EXPECT_EQ(sqlite->serve.dbConnections, 16u);

    auto code = vls::parseCommand({"code", "--db", "postgres://h/db"});
    ASSERT_TRUE(code.ok()) << code.error().text;
    EXPECT_EQ(code->code.db, "postgres://h/db");
    auto copy = vls::parseCommand({"copy-to-postgres", "--data", "/d", "--db=" + url});
    ASSERT_TRUE(copy.ok()) << copy.error().text;
    EXPECT_EQ(copy->kind, vls::Command::Copy);
    EXPECT_EQ(copy->copy.dataDir, "/d");
    EXPECT_EQ(copy->copy.db, url);

    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Paths and other schemes are refused for --db. copy-to-postgres insists on --db and refuses
    // serving flags such as --threads.
    const Case bad[] = {
        {{"--data", "/d", "--db", "/var/lib/x.db"}, "--db: expected a postgresql:// URL"},
        {{"--data", "/d", "--db", "mysql://h/db"}, "--db: expected a postgresql:// URL"},
        {{"--data", "/d", "--db-connections", "0"}, "--db-connections: not a positive number: 0"},
        {{"copy-to-postgres", "--data", "/d"}, "copy-to-postgres: --db is required"},
        {{"copy-to-postgres", "--data", "/d", "--db", url, "--threads", "2"},
         "unknown flag --threads"},
    };
    for (const auto& c : bad) {
        auto r = vls::parseCommand(c.args);
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error().text, c.error);
    }
}

TEST(Secrets, CodesAndTokens) {
    std::string code = vls::newCode();
    EXPECT_EQ(code.size(), 23u);
    EXPECT_NE(code, vls::newCode());
    EXPECT_EQ(vls::normaliseCode("k7q2m-8xwpd 3rt9f-hc4nb"), "K7Q2M8XWPD3RT9FHC4NB");
    EXPECT_EQ(vls::normaliseCode("oIl"), "011");
    EXPECT_TRUE(vls::sameDigest(vls::codeDigest(code), vls::codeDigest(" " + code + " ")));
    auto token = vls::newToken();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_FALSE(vls::sameDigest(vls::tokenDigest(token), vls::codeDigest(token)))
        << "digests are separated by purpose";
    EXPECT_EQ(vls::emailKey("Ann.B@Example.ORG"), "ann.b@example.org");
}

// Each test gets a fresh SQLite file inside its own TempDir, opened in SetUp, so no state crosses
// tests.
class StorageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto s = vls::SqliteStorage::open(path());
        ASSERT_TRUE(s.ok()) << s.error().text;
        storage = std::move(*s);
    }
    std::string path() const { return tmp.file("vl-server.db"); }
    // Creates the account with an empty code digest and `true`, unlike the code-checked creation
    // in CodesExpireAndAreConsumedOnce, then looks it up to return its id.
    std::int64_t account(const std::string& email) {
        EXPECT_TRUE(
            storage->createAccount({vls::emailKey(email), "{}", vls::authDigest(auth)}, {}, true, 0)
                .ok());
        auto found = storage->findAccount(vls::emailKey(email));
        EXPECT_TRUE(found.ok());
        // The -1 on failure lets a broken setup fail the later storage calls instead of reading an
        // absent value.
        return found.ok() ? found->id : -1;
    }
    static vl::Version version(std::string id, std::int64_t n) {
        vl::Version v;
        v.EntryID = std::move(id);
        v.N = n;
        v.Blob = {1, 2, 3};
        return v;
    }

    TempDir tmp;
    std::unique_ptr<vls::SqliteStorage> storage;
    // One shared 32-byte credential, so tests can rebuild the same authDigest when checking
    // tokens.
    vl::Bytes auth = vl::Bytes(32, 7);
};

// Server times are per account and never go backwards. The clock readings t0, t0, t0−5s and t0+10
// yield t0, t0+1, t0+2 and t0+10. A repeated or earlier reading gets one nanosecond past the last
// time, while a later one is kept as it is.
TEST_F(StorageTest, ServerTimesIncreaseStrictlyEvenWhenTheClockStepsBack) {
    auto id = account("a@example.org");
    const UnixNanos t0 = 1'800'000'000'000'000'000;
    const UnixNanos clock[] = {t0, t0, t0 - 5'000'000'000, t0 + 10};
    const UnixNanos want[] = {t0, t0 + 1, t0 + 2, t0 + 10};
    for (int i = 0; i < 4; ++i) {
        auto v = storage->push(id, version("e", i + 1), clock[i]);
        ASSERT_TRUE(v.ok()) << v.error().text;
        EXPECT_EQ(vls::toNanos(v->ServerTime), want[i]) << i;
    }
    // Each account keeps its own clock.
    auto other = account("b@example.org");
    // The second account's first push keeps t0−7 even though the first account is already past t0.
    VL_ASSERT_OK(pushed, storage->push(other, version("e", 1), t0 - 7));
    EXPECT_EQ(vls::toNanos(pushed.ServerTime), t0 - 7);
    // Pulling after t0+1 returns only the versions stamped t0+2 and t0+10, so the bound is
    // exclusive, and N=3 comes first.
    auto pulled = storage->pull(id, t0 + 1);
    ASSERT_TRUE(pulled.ok());
    ASSERT_EQ(pulled->size(), 2u);
    EXPECT_EQ((*pulled)[0].N, 3);
}

// A token with expiry 1000 works at 999 and is refused at 1000. addToken is given the credential
// digest the sign-in was checked against, and a stale one gets 401. Changing credentials voids
// existing tokens, so "t2" fails at time 20 despite its expiry of 5000.
TEST_F(StorageTest, TokensLiveUntilTheirExpiryAndDieWithAPasswordChange) {
    auto id = account("c@example.org");
    auto hash = vls::tokenDigest("t1");
    auto current = vls::authDigest(auth);
    ASSERT_TRUE(storage->addToken(hash, id, current, 1000, 0).ok());
    VL_ASSERT_OK(owner, storage->tokenAccount(hash, 999));
    EXPECT_EQ(owner, id);
    EXPECT_EQ(vl::test::errorStatus(storage->tokenAccount(hash, 1000)), 401);

    ASSERT_TRUE(storage->addToken(vls::tokenDigest("t2"), id, current, 5000, 10).ok());
    EXPECT_EQ(vl::test::errorStatus(storage->addToken(vls::tokenDigest("t3"), id,
                                                      vls::authDigest(vl::Bytes(32, 1)), 5000, 10)),
              401)
        << "a sign-in checked against other credentials gets no token";
    auto old = current;
    ASSERT_TRUE(storage
                    ->changeCredentials(
                        "c@example.org", [&](const vls::Digest& d) { return d == old; }, "{}",
                        vls::authDigest(vl::Bytes(32, 9)))
                    .ok());
    EXPECT_EQ(vl::test::errorStatus(storage->tokenAccount(vls::tokenDigest("t2"), 20)), 401);
}

// Code "A" expires at 100 and is already refused at 100. Code "B" has expiry 0 and works at any
// time, but only once: the second account using it gets 403 and is never created, hence the 404
// for "y".
TEST_F(StorageTest, CodesExpireAndAreConsumedOnce) {
    ASSERT_TRUE(storage->addCode(vls::codeDigest("A"), 100).ok());
    ASSERT_TRUE(storage->addCode(vls::codeDigest("B"), 0).ok());  // never expires
    auto make = [&](std::string email, std::string code, UnixNanos now) {
        return storage->createAccount({email, "{}", vls::authDigest(auth)}, vls::codeDigest(code),
                                      false, now);
    };
    EXPECT_EQ(vl::test::errorStatus(make("x", "A", 100)), 403) << "expired at its instant";
    EXPECT_TRUE(make("x", "B", 1'000'000).ok());
    EXPECT_EQ(vl::test::errorStatus(make("y", "B", 1'000'001)), 403);
    EXPECT_TRUE(storage->findAccount("x").ok());
    EXPECT_EQ(vl::test::errorStatus(storage->findAccount("y")), 404);
}

TEST_F(StorageTest, SchemaIsVersionedAndANewerOneIsRefused) {
    auto id = account("d@example.org");
    ASSERT_TRUE(storage->push(id, version("e", 1), 5).ok());
    // Closing the storage here makes the reopen below read the data back from the file.
    storage.reset();

    // Reopening keeps the data and the schema version.
    auto again = vls::SqliteStorage::open(path());
    ASSERT_TRUE(again.ok());
    VL_ASSERT_OK(all, (*again)->pull(id, std::nullopt));
    EXPECT_EQ(all.size(), 1u);
    // The storage is closed before the raw sqlite3 connection rewrites user_version in the same
    // file.
    again->reset();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), vls::schemaVersion());
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 999", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    auto newer = vls::SqliteStorage::open(path());
    ASSERT_FALSE(newer.ok());
    EXPECT_NE(newer.error().text.find("newer"), std::string::npos) << newer.error().text;
}

}  // namespace
}  // namespace vl::test
