// The sign-in throttle: sources, bounded memory without a wholesale reset,
// and the policy that failures from one source never hold back another,
// exercised through the request handlers with an injected clock.
#include <gtest/gtest.h>

#include "api.h"
#include "api_client.h"
#include "secrets.h"
#include "source.h"
#include "sqlite_storage.h"
#include "test_vault.h"
#include "throttle.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

TEST(Source, IPv4AsItIsIPv6ByItsSlash64) {
    struct Case {
        const char* address;
        const char* key;
    };
    const Case cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"127.0.0.1", "127.0.0.1"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases) EXPECT_EQ(vls::sourceKey(c.address), c.key) << c.address;
}

TEST(Throttle, EvictsTheLeastFailedKeyAndNeverClearsAll) {
    vls::Throttle::Clock::time_point now{};
    vls::Throttle t(
        3, 10min, [&] { return now; }, 4);
    for (int i = 0; i < 3; ++i) t.failed("victim");
    ASSERT_TRUE(t.throttled("victim"));
    // A flood of fresh keys, each failing once, only displaces other such keys.
    for (int i = 0; i < 10000; ++i) {
        now += 1ms;
        t.failed("flood" + std::to_string(i));
        ASSERT_LE(t.size(), 4u);
    }
    EXPECT_TRUE(t.throttled("victim"));
    // The newest flood key kept its failure, the oldest was forgotten.
    t.failed("flood9999");
    t.failed("flood9999");
    EXPECT_TRUE(t.throttled("flood9999"));
    t.failed("flood0");
    t.failed("flood0");
    EXPECT_FALSE(t.throttled("flood0"));
    EXPECT_EQ(t.size(), 4u);
    // Keys that failed as often as the victim do displace it, oldest first.
    vls::Throttle u(
        2, 10min, [&] { return now; }, 2);
    u.failed("a");
    u.failed("a");
    now += 1ms;
    u.failed("b");
    u.failed("b");
    now += 1ms;
    u.failed("c");
    u.failed("c");
    EXPECT_FALSE(u.throttled("a"));
    EXPECT_TRUE(u.throttled("b"));
    EXPECT_TRUE(u.throttled("c"));
}

TEST(Throttle, AnEndedWindowIsEvictedBeforeALiveOne) {
    vls::Throttle::Clock::time_point now{};
    vls::Throttle t(
        5, 1min, [&] { return now; }, 2);
    for (int i = 0; i < 4; ++i) t.failed("old");  // many failures, window ends
    now += 30s;
    t.failed("live");
    now += 31s;
    t.failed("new");
    EXPECT_EQ(t.size(), 2u);
    t.failed("live");
    t.failed("live");
    t.failed("live");
    t.failed("live");
    EXPECT_TRUE(t.throttled("live")) << "the live key kept its count";
}

// The handlers with a real store and throttles on an injected clock.
class SignInPolicy : public ::testing::Test {
  protected:
    void SetUp() override {
        auto s = vls::SqliteStorage::open(tmp.file("vl-server.db"));
        ASSERT_TRUE(s.ok()) << s.error().text;
        storage = std::move(*s);
        vls::ApiConfig config;
        config.openRegistration = true;
        api = std::make_unique<vls::Api>(*storage, config, vls::systemNow, perAccountSource,
                                         perSource);
        vls::ApiRequest r{"POST", "/v1/register", {},
                          "",     "192.0.2.1",    registerBody(owner.auth, "", owner.header)};
        ASSERT_EQ(api->handle(r).status, 201);
    }
    int login(const std::string& from, const vl::Bytes& auth,
              const std::string& email = "owner@example.org") {
        vls::ApiRequest r{"POST", "/v1/login", {}, "", from, loginBody(auth, email)};
        return api->handle(r).status;
    }
    int changePassword(const std::string& from, const vl::Bytes& old) {
        vls::ApiRequest r{"POST", "/v1/password",
                          {},     "",
                          from,   passwordBody(owner.auth, owner.header.Email, owner.header, old)};
        return api->handle(r).status;
    }

    vls::Throttle::Clock::time_point now{};
    vls::Throttle::Now clock = [this] { return now; };
    vls::Throttle perAccountSource{3, 15min, clock};
    vls::Throttle perSource{5, 15min, clock};
    TempDir tmp;
    std::unique_ptr<vls::SqliteStorage> storage;
    std::unique_ptr<vls::Api> api;
    TestAccount owner{"owner@example.org"};
};

TEST_F(SignInPolicy, FailuresFromOneSourceNeverStopTheOwnerElsewhere) {
    const std::string attacker = "203.0.113.9", home = "198.51.100.4";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(login(attacker, randomBytes(32)), 401);
    EXPECT_EQ(login(attacker, owner.auth), 429) << "this source is done with this account";
    EXPECT_EQ(changePassword(attacker, owner.auth), 429);
    // The owner elsewhere signs in and changes the password, as many times as needed.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(login(home, owner.auth), 200);
    EXPECT_EQ(changePassword(home, owner.auth), 204);
    now += 15min;
    EXPECT_EQ(login(attacker, owner.auth), 200) << "the window has ended";
}

TEST_F(SignInPolicy, AnIPv6SourceIsItsSlash64) {
    // Every address of one /64 counts against the same source and pair.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(login("2001:db8:7:7::" + std::to_string(i + 1), randomBytes(32)), 401);
    EXPECT_EQ(login("2001:db8:7:7:ffff::1", owner.auth), 429);
    EXPECT_EQ(login("2001:db8:7:8::1", owner.auth), 200) << "the next /64 is another source";
}

TEST_F(SignInPolicy, ASourceIsLimitedAcrossAccountsAndASuccessDoesNotResetIt) {
    const std::string guesser = "203.0.113.50";
    // Two failures each on other e-mails, a success on its own account between them.
    EXPECT_EQ(login(guesser, randomBytes(32), "x@example.org"), 401);
    EXPECT_EQ(login(guesser, randomBytes(32), "x@example.org"), 401);
    EXPECT_EQ(login(guesser, owner.auth), 200);
    EXPECT_EQ(login(guesser, randomBytes(32), "y@example.org"), 401);
    EXPECT_EQ(login(guesser, randomBytes(32), "y@example.org"), 401);
    EXPECT_EQ(login(guesser, randomBytes(32), "z@example.org"), 401);
    EXPECT_EQ(login(guesser, owner.auth), 429) << "five failures from this source";
    EXPECT_EQ(login("203.0.113.51", owner.auth), 200);
}

TEST_F(SignInPolicy, ASuccessForgetsTheFailuresOfThatAccountFromThatSource) {
    const std::string from = "192.0.2.33";
    EXPECT_EQ(login(from, randomBytes(32)), 401);
    EXPECT_EQ(login(from, randomBytes(32)), 401);
    EXPECT_EQ(login(from, owner.auth), 200);
    EXPECT_EQ(login(from, randomBytes(32)), 401);
    EXPECT_EQ(login(from, randomBytes(32)), 401);
    EXPECT_EQ(login(from, owner.auth), 200) << "two failures since the success";
}

}  // namespace
}  // namespace vl::test
