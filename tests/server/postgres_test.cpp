// PostgreSQL only: several servers on one database, a database that restarts
// under load, the schema's version and the copy of a SQLite server's data.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "fixture.h"
#include "vault/json.h"

namespace vl::test {
namespace {

// Every test here runs against a PostgreSQL database that the fixture's storage arguments name,
// and against no SQLite store.
class PostgresTest : public ServerTest {
  protected:
    void SetUp() override {
        // An empty sharedPostgres() skips the test, so without a configured cluster these tests
        // are skipped rather than failed.
        if (sharedPostgres().empty()) GTEST_SKIP() << "VL_TEST_POSTGRES names no cluster";
    }
    // The test's database (made on first use).
    std::string url() {
        // storageArgs() is called only so that the database exists and dbURL_ is set before it is
        // returned; its result is dropped.
        storageArgs();
        return dbURL_;
    }
    // Another server on the same database, with a data folder of its own.
    std::unique_ptr<ServerProcess> second(const std::vector<std::string>& flags) {
        std::vector<std::string> args = {"--db", url()};
        args.insert(args.end(), flags.begin(), flags.end());
        // The second server's data folder is "second" in the test's temp folder, so the two
        // processes share only the database given with --db.
        return std::make_unique<ServerProcess>(tmp_.file("second"), args);
    }
};

// Formats i as 24 zero-padded lowercase hex digits, so 255 gives twenty-two zeros then "ff";
// distinct non-negative i give distinct ids.
std::string entryID(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%024x", i);
    return buf;
}

// A body that does not decode records a non-fatal failure showing the body and yields a default
// Version.
vl::Version decoded(const Answer& a) {
    vl::Version v;
    EXPECT_TRUE(vl::json::decode(a.body, v).ok()) << a.body;
    return v;
}

TEST_F(PostgresTest, TwoServersOnOneDatabaseActAsOne) {
    start(openServerFlags());
    auto other = second(openServerFlags());
    ApiClient b(other->port());

    // Accounts and tokens are shared: registered at one, signed in at the other.
    TestAccount alice("alice@example.org"), bob("bob@example.org");
    ASSERT_EQ(client().registerAccount(alice).status, 201);
    ASSERT_EQ(b.registerAccount(bob).status, 201);
    EXPECT_EQ(b.registerAccount(TestAccount("ALICE@example.org")).status, 409);
    auto aliceToken = b.login(alice), bobToken = client().login(bob);
    ASSERT_TRUE(aliceToken && bobToken);

    // Concurrent pushers through both servers, to both accounts, all racing
    // on one identity with the same blob and on another with their own blobs.
    constexpr int kPushers = 8, kEach = 25;
    // Thread p uses ports[p % 2] and tokens[(p / 2) % 2]: p = 0 is alice via the first server, 1
    // alice via b, 2 bob via the first, 3 bob via b, and so on, so each account gets four pushers,
    // two through each server.
    const int ports[] = {server().port(), other->port()};
    const std::string tokens[] = {*aliceToken, *bobToken};
    // Every pusher pushes this identical version, and a non-200 answer counts as a failure, so the
    // repeated identical push must be accepted each time.
    auto shared = makeVersion(entryID(999999), 1);
    std::atomic<int> failures{0}, clashWins{0}, clashRefusals{0};
    std::mutex mu;
    // For each token, the ServerTime that each push's answer reported, so the pulls can be checked
    // against what was answered.
    std::map<std::string, std::map<std::string, vl::Time>> answered;  // token -> id -> time
    std::vector<std::thread> pushers;
    for (int p = 0; p < kPushers; ++p) {
        pushers.emplace_back([&, p] {
            ApiClient mine(ports[p % 2]);
            const std::string& token = tokens[(p / 2) % 2];
            auto record = [&](const Answer& r) {
                // A non-200 answer only bumps failures; the comma expression lets the lambda
                // return void.
                if (r.status != 200) return ++failures, void();
                auto v = decoded(r);
                std::lock_guard lk(mu);
                answered[token][v.EntryID] = v.ServerTime;
            };
            for (int i = 0; i < kEach; ++i) {
                record(mine.push(token, makeVersion(entryID(p * 1000 + i), 1)));
                // Midway, at i == 12, each pusher sends the shared version and then its own
                // version of entry 888888.
                if (i == kEach / 2) {
                    record(mine.push(token, shared));
                    // These versions differ per pusher, so exactly one per account may win; its
                    // answer is counted but not recorded in answered.
                    int s = mine.push(token, makeVersion(entryID(888888), 1)).status;
                    (s == 200 ? clashWins : clashRefusals)++;
                }
            }
        });
    }
    for (auto& t : pushers) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(clashWins, 2) << "one winner per account";
    EXPECT_EQ(clashRefusals, kPushers - 2);

    for (const auto& token : tokens) {
        auto viaA = client().pull(token);
        auto viaB = b.pull(token);
        // 4 pushers × 25 entries + the shared entry + the 888888 winner = 102 entries per account.
        ASSERT_EQ(viaA.size(), std::size_t(kPushers / 2 * kEach + 2)) << "nothing lost or doubled";
        ASSERT_EQ(viaB.size(), viaA.size());
        std::set<std::string> ids;
        for (std::size_t i = 0; i < viaA.size(); ++i) {
            ids.insert(viaA[i].EntryID);
            // Both servers must list the entries in the same order with identical times.
            EXPECT_TRUE(viaA[i].ServerTime.identical(viaB[i].ServerTime));
            if (i > 0) {
                EXPECT_GT(viaA[i].ServerTime, viaA[i - 1].ServerTime) << "strictly increasing";
            }
            // Entries without a recorded answer, such as the 888888 winner, are not checked
            // against answered.
            auto it = answered[token].find(viaA[i].EntryID);
            if (it != answered[token].end()) {
                EXPECT_TRUE(it->second.identical(viaA[i].ServerTime)) << "as answered";
            }
        }
        EXPECT_EQ(ids.size(), viaA.size());
    }

    // A password change at one server revokes the tokens at the other.
    TestAccount next("alice@example.org");
    ASSERT_EQ(
        b.post("/v1/password", passwordBody(next.auth, alice.header.Email, next.header, alice.auth))
            .status,
        204);
    // aliceToken was issued by b, and the change went through b; the first server now refuses that
    // token.
    EXPECT_EQ(client().get("/v1/versions", *aliceToken).status, 401);
    EXPECT_FALSE(client().login(alice).has_value());
    EXPECT_TRUE(client().login(next).has_value());
}

TEST_F(PostgresTest, ACodeIsRedeemedOnceAcrossServers) {
    // Without open registration, registering needs a code; running the "code" command with the
    // fixture's storage arguments mints one in the shared database, and the first output line is
    // the code.
    start({});
    auto other = second({});
    std::vector<std::string> mint = {"code"};
    for (auto& a : storageArgs()) mint.push_back(a);
    auto minted = runServer(mint);
    ASSERT_EQ(minted.status, 0) << minted.err;
    std::string code = minted.out.substr(0, minted.out.find('\n'));

    constexpr int kTries = 12;
    const int ports[] = {server().port(), other->port()};
    std::atomic<int> created{0}, refused{0};
    std::vector<std::thread> tries;
    // Twelve registrations with different e-mails but one code, split across both servers; exactly
    // one may get 201, and every other one must get 403 with the refusal text.
    for (int i = 0; i < kTries; ++i) {
        tries.emplace_back([&, i] {
            ApiClient mine(ports[i % 2]);
            auto r = mine.registerAccount(TestAccount("user" + std::to_string(i) + "@example.org"),
                                          code);
            if (r.status == 201) ++created;
            if (r.status == 403 && r.body == "registration code refused") ++refused;
        });
    }
    for (auto& t : tries) t.join();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(refused, kTries - 1);
    // The row count confirms that refused attempts left no account behind.
    EXPECT_EQ(queryValue(url(), "SELECT count(*) FROM accounts"), "1");
}

TEST_F(PostgresTest, NoAnsweredPushIsLostWhenTheDatabaseRestarts) {
    TempDir own;
    // A private cluster, so restarting it leaves the shared cluster alone; the server uses its
    // "postgres" database.
    PrivateCluster cluster(own.file("cluster"));
    std::string db = postgresURL(cluster.state(), "postgres");
    ServerProcess srv(tmp_.file("data"), {"--open-registration", "--db", db});
    ApiClient c(srv.port());
    TestAccount a("restart@example.org");
    ASSERT_EQ(c.registerAccount(a).status, 201);

    std::atomic<bool> go{true};
    std::atomic<int> answered{0};
    std::mutex mu;
    std::map<std::string, vl::Version> kept;
    std::map<int, int> statuses;
    std::vector<std::thread> pushers;
    for (int p = 0; p < 4; ++p) {
        pushers.emplace_back([&, p] {
            ApiClient mine(srv.port());
            std::string token;
            // Each pusher first obtains a token, retrying while login fails, for example during
            // the restart, then pushes unique ids p * 1000000 + i until go turns false.
            for (int i = 0; go; ++i) {
                if (token.empty()) {
                    token = mine.login(a).value_or("");
                    continue;
                }
                auto r = mine.push(token, makeVersion(entryID(p * 1000000 + i), 1));
                std::lock_guard lk(mu);
                // Every answer's status is tallied under mu; only 200 and 503 are accepted below.
                ++statuses[r.status];
                if (r.status == 200) {
                    auto v = decoded(r);
                    // The answered version, with its Blob and ServerTime, must reappear unchanged
                    // in the final pull.
                    kept[v.EntryID] = v;
                    ++answered;
                }
            }
        });
    }
    // Polls every 5 ms until n pushes have been answered or 30 s pass, and reports whether n was
    // reached.
    auto waitFor = [&](int n) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (answered < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return answered >= n;
    };
    bool before = waitFor(50);
    // The restart comes after 50 answered pushes, and at least 50 more must be answered after it;
    // if the first wait fails, no restart happens and after stays false.
    if (before) cluster.restart();  // in the middle of the burst
    int atRestart = answered;
    bool after = before && waitFor(atRestart + 50);
    // The threads are stopped and joined before any ASSERT can return, so none outlives the locals
    // they reference.
    go = false;
    for (auto& t : pushers) t.join();
    ASSERT_TRUE(before) << "pushes were not answered before the restart";
    ASSERT_TRUE(after) << "pushes were not answered after the restart: " << srv.log();

    for (const auto& [status, count] : statuses)
        EXPECT_TRUE(status == 200 || status == 503)
            << count << " answers of " << status << "; the log:\n"
            << srv.log();
    auto token = c.login(a);
    ASSERT_TRUE(token.has_value()) << "tokens and accounts survived";
    auto all = c.pull(*token);
    std::size_t found = 0;
    // Pulled entries whose push never got a 200 are allowed; found counts only those matching a
    // kept answer in both Blob and ServerTime, so found == kept.size() means none was lost or
    // altered.
    for (std::size_t i = 0; i < all.size(); ++i) {
        auto it = kept.find(all[i].EntryID);
        if (it != kept.end() && it->second.Blob == all[i].Blob &&
            it->second.ServerTime.identical(all[i].ServerTime))
            ++found;
        if (i > 0) {
            EXPECT_GT(all[i].ServerTime, all[i - 1].ServerTime);
        }
    }
    EXPECT_EQ(found, kept.size()) << "every answered push was kept";
}

TEST_F(PostgresTest, SchemaIsVersionedMigratedAndANewerOneIsRefused) {
    start();
    EXPECT_EQ(queryValue(url(), "SELECT version FROM vl_schema"), "2");
    TestAccount a("schema@example.org");
    ASSERT_EQ(client().push(enrol(a), makeVersion(entryID(1), 1)).status, 200);
    // Resetting server_ ends the first server before its schema is altered underneath it.
    server_.reset();
    // A database left at version 1 gets the rest on start, its data intact.
    queryValue(url(), "DROP FUNCTION vl_push; UPDATE vl_schema SET version = 1");
    start();
    EXPECT_EQ(queryValue(url(), "SELECT version FROM vl_schema"), "2");
    auto token = client().login(a);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(client().pull(*token).size(), 1u);
    EXPECT_EQ(client().push(*token, makeVersion(entryID(2), 1)).status, 200);
    server_.reset();
    // With version 99, a server start must exit with status 1 and a message naming both versions.
    queryValue(url(), "UPDATE vl_schema SET version = 99");
    auto r = runServer({"--listen", "127.0.0.1:0", "--db", url()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("database schema version 99 is newer than this server's 2"),
              std::string::npos)
        << r.err;
}

TEST_F(PostgresTest, CopyFromSqliteBringsEveryAccountRevisionAndCode) {
    // A SQLite server with accounts, revisions, a password change and codes.
    std::string data = tmp_.file("sqlite");
    auto sqlite = std::make_unique<ServerProcess>(data, std::vector<std::string>{});
    ApiClient s(sqlite->port());
    std::vector<std::string> codes;
    // Five codes minted on the SQLite data folder; codes 0–2 are used by the registrations below,
    // and codes 3 and 4 stay unused, hence "2 registration codes" in the copy report.
    for (int i = 0; i < 5; ++i) {
        auto r = runServer({"code", "--data", data});
        ASSERT_EQ(r.status, 0) << r.err;
        codes.push_back(r.out.substr(0, r.out.find('\n')));
    }
    std::vector<TestAccount> accounts;
    std::map<std::string, std::vector<vl::Version>> before;  // e-mail -> pull
    for (int i = 0; i < 3; ++i) {
        accounts.emplace_back("owner" + std::to_string(i) + "@example.org");
        ASSERT_EQ(s.registerAccount(accounts.back(), codes[static_cast<std::size_t>(i)]).status,
                  201);
    }
    TestAccount changed("owner2@example.org");
    ASSERT_EQ(s.post("/v1/password", passwordBody(changed.auth, changed.header.Email,
                                                  changed.header, accounts[2].auth))
                  .status,
              204);
    // old keeps the credentials from before the change, to show that the copy did not bring them
    // back.
    TestAccount old = accounts[2];
    accounts[2] = changed;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        auto token = s.login(accounts[i]);
        ASSERT_TRUE(token.has_value());
        // Account i pushes i * 10 + 3 revisions: 3 + 13 + 23 = 39, the count in the copy report.
        // The ids cycle through entryID(0..3), so each entry collects several revisions.
        for (int n = 1; n <= int(i) * 10 + 3; ++n)
            ASSERT_EQ(s.push(*token, makeVersion(entryID(n % 4), n, 100 + n)).status, 200);
        before[accounts[i].header.Email] = s.pull(*token);
    }
    sqlite->terminate();

    auto copied = runServer({"copy-to-postgres", "--data", data, "--db", url()});
    ASSERT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(copied.out, "copied 3 accounts, 39 revisions, 2 registration codes, 3 tokens\n");
    // A second copy into the now non-empty database exits with 1 and does not merge.
    auto again = runServer({"copy-to-postgres", "--data", data, "--db", url()});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already holds accounts"), std::string::npos) << again.err;

    start({});
    for (const auto& a : accounts) {
        // The KDF that prelogin serves must be the header set by the last password change.
        auto pre = client().get("/v1/prelogin?email=" + escapeQuery(a.header.Email));
        ASSERT_EQ(pre.status, 200);
        vl::KDF kdf;
        ASSERT_TRUE(vl::json::decode(pre.body, kdf).ok());
        EXPECT_EQ(kdf, a.header.Kdf) << "the header as last changed";
        auto token = client().login(a);
        ASSERT_TRUE(token.has_value()) << a.header.Email;
        auto after = client().pull(*token);
        const auto& was = before[a.header.Email];
        ASSERT_EQ(after.size(), was.size());
        for (std::size_t i = 0; i < was.size(); ++i) {
            EXPECT_EQ(after[i].EntryID, was[i].EntryID);
            EXPECT_EQ(after[i].N, was[i].N);
            EXPECT_EQ(after[i].Blob, was[i].Blob);
            EXPECT_TRUE(after[i].CreatedAt.identical(was[i].CreatedAt));
            EXPECT_TRUE(after[i].ServerTime.identical(was[i].ServerTime));
        }
        // The account's clock came along: a new push records after the copied ones.
        auto next = client().push(*token, makeVersion(entryID(77), 1));
        ASSERT_EQ(next.status, 200);
        if (!was.empty()) {
            EXPECT_GT(decoded(next).ServerTime, was.back().ServerTime);
        }
    }
    EXPECT_FALSE(client().login(old).has_value()) << "the password before the change";
    // The unused codes still work, once each, and new accounts get fresh ids.
    EXPECT_EQ(client().registerAccount(TestAccount("new1@example.org"), codes[3]).status, 201);
    EXPECT_EQ(client().registerAccount(TestAccount("new2@example.org"), codes[3]).status, 403);
    EXPECT_EQ(client().registerAccount(TestAccount("new2@example.org"), codes[4]).status, 201);
    EXPECT_EQ(client().registerAccount(TestAccount("new3@example.org"), codes[0]).status, 403);
}

}  // namespace
}  // namespace vl::test
