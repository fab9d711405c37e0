// Concurrent pushes, crashes, clean stops, TLS and start-up refusals, with
// the real binary.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "fixture.h"
#include "vault/json.h"

namespace vl::test {
namespace {

class DurabilityTest : public ServerTest {};

std::string entryID(int i) {
    char buf[32];
    // Zero-padded to 24 hex digits, so distinct ints give distinct, equal-length identities;
    // entryID(255) ends in "ff".
    std::snprintf(buf, sizeof buf, "%024x", i);
    return buf;
}

// 16 clients each push 20 versions under their own identities. Halfway through, each client also
// pushes the shared version (identical from every client, and accepted every time) and its own
// version of one contested identity (exactly one wins, the other 15 are refused).
TEST_F(DurabilityTest, ManyClientsPushingToOneAccountLoseAndDoubleNothing) {
    start();
    TestAccount a("many@example.org");
    std::string token = enrol(a);
    constexpr int kClients = 16, kEach = 20;
    // Every client also races the others on one shared identity: the same
    // blob from all of them, and one identity each with its own blob.
    auto shared = makeVersion(entryID(999999), 1);
    std::atomic<int> conflictWins{0}, conflictRefusals{0}, failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            ApiClient mine(server().port());
            // The contested identity is the same for every client, but each builds its own random
            // blob, so only the first push to arrive can be accepted.
            auto contested = makeVersion(entryID(888888), 1);
            for (int i = 0; i < kEach; ++i) {
                if (mine.push(token, makeVersion(entryID(c * 1000 + i), 1)).status != 200)
                    ++failures;
                if (i == kEach / 2) {
                    if (mine.push(token, shared).status != 200) ++failures;
                    int s = mine.push(token, contested).status;
                    (s == 200 ? conflictWins : conflictRefusals)++;
                }
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(conflictWins, 1);
    EXPECT_EQ(conflictRefusals, kClients - 1);

    auto all = client().pull(token);
    // 16 × 20 = 320 own versions, plus one shared and one contested: 322.
    EXPECT_EQ(all.size(), std::size_t(kClients * kEach + 2));
    std::set<std::string> ids;
    for (std::size_t i = 0; i < all.size(); ++i) {
        ids.insert(all[i].EntryID);
        if (i > 0) {
            // The pulled list must come back in strictly increasing server time.
            EXPECT_GT(all[i].ServerTime, all[i - 1].ServerTime);
        }
    }
    EXPECT_EQ(ids.size(), all.size()) << "no identity recorded twice";
}

TEST_F(DurabilityTest, AnsweredPushesSurviveKill9) {
    start();
    TestAccount a("crash@example.org");
    std::string token = enrol(a);
    std::map<std::string, vl::Version> answered;
    std::mutex mu;
    std::vector<std::thread> clients;
    // 4 × 50 = 200 pushes, every one with a distinct identity.
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            ApiClient mine(server().port());
            for (int i = 0; i < 50; ++i) {
                auto v = makeVersion(entryID(c * 100 + i), 1);
                auto r = mine.push(token, v);
                vl::Version got;
                // Only answered pushes are recorded, and the server's returned copy, with its
                // ServerTime, is what gets compared after the crash.
                if (r.status == 200 && vl::json::decode(r.body, got).ok()) {
                    std::lock_guard lk(mu);
                    answered[got.EntryID] = got;
                }
            }
        });
    }
    for (auto& t : clients) t.join();
    server().kill9();  // at once, no chance to flush anything

    // After the restart, exactly the answered versions must be present, with the same blob and the
    // exact same server time.
    start();
    auto after = client().login(a);
    ASSERT_TRUE(after.has_value()) << "the account survived";
    auto all = client().pull(*after);
    ASSERT_EQ(all.size(), answered.size());
    for (const auto& v : all) {
        auto it = answered.find(v.EntryID);
        ASSERT_NE(it, answered.end());
        EXPECT_EQ(v.Blob, it->second.Blob);
        EXPECT_TRUE(v.ServerTime.identical(it->second.ServerTime));
    }
    EXPECT_EQ(answered.size(), 200u);
}

TEST_F(DurabilityTest, SigtermFinishesRequestsInFlightAndStopsCleanly) {
    start();
    TestAccount a("term@example.org");
    std::string token = enrol(a);
    std::atomic<bool> go{true};
    std::atomic<int> pushed{0};
    std::map<std::string, vl::Bytes> answered;
    std::mutex mu;
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        // Each client pushes until go is cleared or the server stops answering.
        clients.emplace_back([&, c] {
            ApiClient mine(server().port());
            for (int i = 0; go; ++i) {
                auto v = makeVersion(entryID(c * 100000 + i), 1);
                auto r = mine.push(token, v);
                if (r.status == 0) break;  // the server is gone
                if (r.status == 200) {
                    std::lock_guard lk(mu);
                    answered[v.EntryID] = v.Blob;
                    ++pushed;
                }
            }
        });
    }
    // Waits up to 20 seconds for 40 answered pushes, so that SIGTERM arrives while requests are
    // still in flight.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pushed < 40 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (pushed < 40) {
        // The clients are stopped and joined before the test fails, so no thread outlives the
        // test.
        go = false;
        for (auto& t : clients) t.join();
        FAIL() << "pushes are not being answered";
    }
    // terminate returns the server's exit status, which must be 0, and the log must say "stopped".
    int status = server().terminate();
    go = false;
    for (auto& t : clients) t.join();
    EXPECT_EQ(status, 0);
    EXPECT_NE(server().log().find("stopped"), std::string::npos) << server().log();

    start();
    auto all = client().pull(client().login(a).value_or(""));
    std::size_t found = 0;
    // A pulled version counts only when it has an answered identity and the same blob; the index
    // lookup runs only after count confirms the key exists.
    for (const auto& v : all) found += answered.count(v.EntryID) && answered[v.EntryID] == v.Blob;
    EXPECT_EQ(found, answered.size()) << "every answered push was kept";
}

TEST_F(DurabilityTest, LogsOneLinePerRequestWithoutSecrets) {
    start();
    TestAccount a("secret.person@example.org");
    std::string token = enrol(a);
    ASSERT_EQ(client().push(token, makeVersion(entryID(1), 1)).status, 200);
    client().get("/v1/prelogin?email=secret.person%40example.org");
    server().terminate();
    std::string log = server().log();
    // Log lines must carry method, path and status. Prelogin is logged without its query string,
    // so the address does not appear in the log.
    EXPECT_NE(log.find(" POST /v1/register 201 "), std::string::npos) << log;
    EXPECT_NE(log.find(" GET /v1/prelogin 200 "), std::string::npos) << log;
    EXPECT_NE(log.find(" PUT /v1/versions 200 "), std::string::npos) << log;
    // Neither the bearer token, nor the local part of the address, nor the base64 auth key may
    // appear anywhere in the log.
    for (const std::string& secret :
         {token, std::string("secret.person"), vl::base64Encode(a.auth)})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(DurabilityTest, ServesHttpsWithACertificate) {
    std::string cert = tmp_.file("cert.pem"), key = tmp_.file("key.pem");
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
        "-days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    start({"--open-registration", "--tls-cert", cert, "--tls-key", key});

    ApiClient tls(server().port(), cert);
    TestAccount a("tls@example.org");
    ASSERT_EQ(tls.registerAccount(a).status, 201);
    auto token = tls.login(a);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(tls.push(*token, makeVersion(entryID(1), 1)).status, 200);
    EXPECT_EQ(tls.pull(*token).size(), 1u);
    // The fixture's plain client gets no HTTP answer from the TLS port, so its status stays 0.
    EXPECT_EQ(client().get("/v1/prelogin?email=tls%40example.org").status, 0)
        << "plain HTTP is not answered on a TLS port";
}

TEST_F(DurabilityTest, StartUpRefusals) {
    std::string data = dataDir();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    // 192.0.2.1 is a documentation address: the server refuses before binding.
    const Case cases[] = {
        {"plain HTTP off loopback",
         {"--listen", "192.0.2.1:0", "--data", data},
         1,
         "not a loopback address"},
        {"certificate without key", {"--tls-cert", "x.pem", "--data", data}, 2, "go together"},
        {"unreadable certificate",
         {"--listen", "127.0.0.1:0", "--tls-cert", "/nonexistent.pem", "--tls-key",
          "/nonexistent.pem", "--data", data},
         1,
         "cannot load the TLS certificate"},
        {"unknown flag", {"--frobnicate"}, 2, "unknown flag --frobnicate"},
        {"bad listen address", {"--listen", "127.0.0.1"}, 2, "expected ADDR:PORT"},
        {"bad duration", {"--token-ttl", "soon", "--data", data}, 2, "--token-ttl"},
    };
    // Usage errors exit with 2 and runtime refusals with 1; in each case stderr must contain the
    // expected text.
    for (const auto& c : cases) {
        auto r = runServer(c.args);
        EXPECT_EQ(r.status, c.exitCode) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    }
    // --help exits with 0 and writes its usage text to stdout.
    auto help = runServer({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--listen ADDR:PORT"), std::string::npos);
}

TEST_F(DurabilityTest, ListensOnIPv6Loopback) {
    // The ServerProcess is built directly so that the IPv6 listen address replaces the fixture's
    // usual one.
    server_ =
        std::make_unique<ServerProcess>(dataDir(), std::vector<std::string>{"--listen", "[::1]:0"});
    // rfind(prefix, 0) == 0 holds only when the first line starts with the prefix; port 0 lets the
    // server pick its own port.
    EXPECT_EQ(server().firstLine().rfind("listening on [::1]:", 0), 0u) << server().firstLine();
}

}  // namespace
}  // namespace vl::test
