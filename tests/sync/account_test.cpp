// Registration and joining against a real vl-server.
#include "result_checks.h"
#include "support/devices.h"
#include "sync/wire.h"
#include "vault/crypto.h"

namespace vl::test {
namespace {

class AccountE2E : public Devices {};

TEST_F(AccountE2E, RegisterSendsTheBodyInNameOrder) {
    VaultPtr a = create("a.json");
    auto log = proxy->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "POST /v1/register");
    std::string body = proxy->bodies()[0];
    std::string want = "{\"auth\":\"" + base64Encode(a->Auth().bytes()) +
                       "\",\"code\":\"\",\"header\":" + json::encode(a->header()) + "}";
    EXPECT_EQ(body, want);
}

TEST_F(AccountE2E, JoinTakesTheHeaderAndEverything) {
    VaultPtr a = create("a.json", {}, "Alice+Vault@Example.com");
    std::string e = put(*a, "", item("E", "notes"));
    put(*a, e, item("E", "more notes"));
    put(*a, "", item("F"));
    syncExpect(*a, 3, 0);

    proxy->clearLog();
    VaultPtr b = join("b.json", {}, "alice+vault@example.com");
    auto log = proxy->requests();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "GET /v1/prelogin?email=alice%2Bvault%40example.com");
    EXPECT_EQ(log[1], "POST /v1/login");
    EXPECT_NE(proxy->bodies()[1].find("\"email\":\"alice+vault@example.com\""), std::string::npos);
    EXPECT_EQ(log[2], "POST /v1/login");  // the first sync signs in with the stored auth key
    EXPECT_EQ(log[3], "GET /v1/versions");

    EXPECT_EQ(b->header().Email,
              "Alice+Vault@Example.com");  // the header's text, not the typed one
    EXPECT_EQ(b->header(), a->header());
    EXPECT_TRUE(b->Auth() == a->Auth());
    EXPECT_EQ(revisionSet(*a), revisionSet(*b));
    EXPECT_EQ(current(*b, e), item("E", "more notes"));
    auto reopened = Open(b->path(), kMaster);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ((*reopened)->file().Versions.size(), 3u);
}

TEST_F(AccountE2E, FailedJoinsWriteNothing) {
    create("a.json");
    struct Case {
        std::string email, master;
        int loginStatus;  // 0: the real server answers
    };
    const Case cases[] = {
        {"nobody@example.com", std::string(kMaster), 0},
        {std::string(kEmail), "wrong password", 0},
        {std::string(kEmail), std::string(kMaster), 401},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email + " " + std::to_string(c.loginStatus));
        proxy->setHook([&](const httplib::Request& r, httplib::Response& w) {
            if (c.loginStatus == 0 || r.path != "/v1/login") return false;
            w.status = c.loginStatus;
            w.set_content("denied", "text/plain");
            return true;
        });
        std::string path = dir.file("j" + std::to_string(i++) + ".json");
        VaultResult r = Join(ctx, path, proxy->base(), c.email, c.master);
        EXPECT_FALSE(r.vault);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->text.find("vl login"), std::string::npos) << r.error->text;
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// A join whose first sync fails still leaves a usable vault whose next sync
// pulls everything.
TEST_F(AccountE2E, JoinWhoseFirstSyncFails) {
    VaultPtr a = create("a.json");
    put(*a, "", item("E"));
    put(*a, "", item("F"));
    syncExpect(*a, 2, 0);
    proxy->setHook([](const httplib::Request& r, httplib::Response& w) {
        if (r.method != "GET" || r.path != "/v1/versions") return false;
        w.status = 503;
        w.set_content("maintenance", "text/plain");
        return true;
    });
    VaultResult b = Join(ctx, dir.file("b.json"), proxy->base(), kEmail, kMaster);
    ASSERT_TRUE(b.vault);
    ASSERT_TRUE(b.error);
    EXPECT_EQ(b.error->text, "GET " + proxy->base() + "/v1/versions: 503 maintenance");
    VL_ASSERT_OK(empty, b.vault->List());
    EXPECT_TRUE(empty.empty());
    auto onDisk = Open(dir.file("b.json"), kMaster);
    ASSERT_TRUE(onDisk.ok());
    EXPECT_TRUE((*onDisk)->file().Cursor.isZero());

    proxy->setHook(nullptr);
    put(*b.vault, "", item("G"));
    syncExpect(*b.vault, 1, 2);
    VL_ASSERT_OK(all, b.vault->List());
    EXPECT_EQ(all.size(), 3u);
}

TEST_F(AccountE2E, RegistrationRefused) {
    proxy->setHook([](const httplib::Request& r, httplib::Response& w) {
        if (r.path != "/v1/register") return false;
        w.status = 403;
        w.set_content("registration code not accepted\n", "text/plain");
        return true;
    });
    KDF kdf = fastKDF();
    VaultResult v = Create(dir.file("a.json"), kEmail, kMaster, proxy->base(), &kdf);
    ASSERT_FALSE(v.error);
    Status s = Register(*v.vault, ctx, "wrong-code");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text,
              "POST " + proxy->base() + "/v1/register: 403 registration code not accepted");
    EXPECT_NE(proxy->bodies()[0].find("\"code\":\"wrong-code\""), std::string::npos);
    auto onDisk = read(dir.file("a.json"));
    ASSERT_TRUE(onDisk.ok());
    EXPECT_EQ((*onDisk)->Server(), proxy->base());
}

// Prelogin parameters that the key derivation refuses end the sign-in
// before anything reaches the login endpoint.
TEST_F(AccountE2E, RefusedPreloginParameters) {
    proxy->setHook([](const httplib::Request& r, httplib::Response& w) {
        if (r.path != "/v1/prelogin") return false;
        w.set_content(R"({"salt":"AAAAAAAAAAAAAAAAAAAAAA==","time":0,"memKiB":8,"threads":1})",
                      "application/json");
        return true;
    });
    VaultResult r = Join(ctx, dir.file("b.json"), proxy->base(), kEmail, kMaster);
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->text.find("key derivation"), std::string::npos) << r.error->text;
    EXPECT_EQ(proxy->requests().size(), 1u);
}

}  // namespace
}  // namespace vl::test
