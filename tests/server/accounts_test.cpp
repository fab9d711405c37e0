// Registration, prelogin, sign-in and password change over real HTTP.
#include <gtest/gtest.h>

#include "fixture.h"
#include "vault/json.h"

namespace vl::test {
namespace {

// Adds nothing to ServerTest; each test starts the server itself with the flags it needs.
class AccountsTest : public ServerTest {};

vl::KDF decodeKDF(const std::string& body) {
    vl::KDF k;
    // When the body does not decode, the test is marked failed and the partly filled KDF is
    // returned, so the comparison that follows fails too.
    EXPECT_TRUE(vl::json::decode(body, k).ok()) << body;
    return k;
}

// A round trip: prelogin must return the stored KDF, and login must return a token together with
// the whole header exactly as it was registered.
TEST_F(AccountsTest, RegisterThenPreloginAndLoginReturnTheRegisteredHeader) {
    start();
    TestAccount a("Alice.Smith@Example.org");
    ASSERT_EQ(client().registerAccount(a).status, 201);

    // escapeQuery keeps letters, digits and dots, and turns '@' into %40.
    auto pre = client().get("/v1/prelogin?email=" + escapeQuery(a.header.Email));
    ASSERT_EQ(pre.status, 200) << pre.body;
    EXPECT_EQ(decodeKDF(pre.body), a.header.Kdf);

    auto login = client().post("/v1/login", loginBody(a.auth, a.header.Email));
    ASSERT_EQ(login.status, 200) << login.body;
    std::string token;
    vl::Header header;
    ASSERT_TRUE(vl::json::parse(login.body, [&](vl::json::Value v) {
                    return vl::json::readObject(
                        v, {"token", "header"}, [&](std::size_t i, vl::json::Value f) {
                            return i == 0 ? vl::json::read(f, token) : vl::read(f, header);
                        });
                }).ok());
    EXPECT_EQ(token.size(), 64u);  // 256 bits in hex
    EXPECT_EQ(header, a.header);   // e-mail as registered, letter case included
}

TEST_F(AccountsTest, EmailIsComparedWithoutRegardToLetterCase) {
    start();
    TestAccount a("bob@example.org");
    ASSERT_EQ(client().registerAccount(a).status, 201);

    // The address varies in letter case here and on the next line, but it still finds the account
    // registered in lower case.
    EXPECT_EQ(client().get("/v1/prelogin?email=BOB%40Example.ORG").status, 200);
    EXPECT_EQ(client().post("/v1/login", loginBody(a.auth, "Bob@EXAMPLE.org")).status, 200);

    // A case variant of an existing address must conflict with 409 and this exact text, not create
    // a second account.
    TestAccount again("BOB@example.ORG");
    auto dup = client().registerAccount(again);
    EXPECT_EQ(dup.status, 409);
    EXPECT_EQ(dup.body, "account already exists");
}

TEST_F(AccountsTest, PreloginAndLoginRefusals) {
    start();
    TestAccount a("carol@example.org");
    ASSERT_EQ(client().registerAccount(a).status, 201);
    // This account is never registered; only its random auth key is used, as a wrong key for
    // carol.
    TestAccount stranger("nobody@example.org");
    // 16 bytes, half the size of TestAccount's 32-byte auth key, so the server refuses it as
    // malformed (400) rather than as wrong (401).
    auto shortAuth = randomBytes(16);

    struct Case {
        const char* what;
        std::string method, path, body;
        int status;
    };
    // An unknown address gets 404 at prelogin but 401 at login, the same answer as a wrong key.
    // Missing fields and an auth key of the wrong size get 400.
    const Case cases[] = {
        {"unknown e-mail prelogin", "GET", "/v1/prelogin?email=nobody%40example.org", "", 404},
        {"prelogin without e-mail", "GET", "/v1/prelogin", "", 400},
        {"wrong auth key", "POST", "/v1/login", loginBody(stranger.auth, a.header.Email), 401},
        {"unknown e-mail login", "POST", "/v1/login", loginBody(a.auth, "nobody@example.org"), 401},
        {"auth of the wrong size", "POST", "/v1/login", loginBody(shortAuth, a.header.Email), 400},
        {"login without e-mail", "POST", "/v1/login", loginBody(a.auth, ""), 400},
        {"register without auth", "POST", "/v1/register",
         R"({"code":"","header":{"email":"d@example.org"}})", 400},
        {"register without e-mail", "POST", "/v1/register", registerBody(a.auth, "", vl::Header{}),
         400},
    };
    for (const auto& c : cases) {
        auto r = client().send(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        // Each refusal must come with explanatory text.
        EXPECT_FALSE(r.body.empty()) << c.what;
    }
}

TEST_F(AccountsTest, RegistrationCodesAreSingleUseAndRequired) {
    start({});  // registration needs a minted code
    auto codeArgs = [&](std::vector<std::string> extra) {
        // Arguments for the server binary's "code" subcommand: the storage flags come first so the
        // code lands in the data the running server reads, then any extra flags.
        std::vector<std::string> args = {"code"};
        for (auto& a : storageArgs()) args.push_back(a);
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    auto minted = runServer(codeArgs({}));
    ASSERT_EQ(minted.status, 0) << minted.err;
    // The minted code is the first line of stdout.
    std::string code = minted.out.substr(0, minted.out.find('\n'));
    ASSERT_EQ(code.size(), 23u) << code;  // four groups of five and three hyphens
    // A second code, with an expiry, kept for the conflict check at the end.
    auto second = runServer(codeArgs({"--expires", "1h"}));
    ASSERT_EQ(second.status, 0) << second.err;
    std::string code2 = second.out.substr(0, second.out.find('\n'));

    TestAccount a("dave@example.org"), b("erin@example.org");
    // An empty code, an unknown code and a valid code with an extra character are all refused with
    // the same 403 text, and none of these attempts uses the code up.
    for (std::string refused : {std::string(), std::string("WRONG-CODE"), code + "X"}) {
        auto r = client().registerAccount(a, refused);
        EXPECT_EQ(r.status, 403) << refused;
        EXPECT_EQ(r.body, "registration code refused");
    }
    // Typed in lower case: accepted all the same.
    std::string lower = code;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // This accepted registration consumes the code.
    EXPECT_EQ(client().registerAccount(a, lower).status, 201);
    // The used code is refused even for an account it was never tried with.
    EXPECT_EQ(client().registerAccount(b, code).status, 403) << "a code works once";
    // A refusal for an existing account leaves the code unused.
    EXPECT_EQ(client().registerAccount(a, code2).status, 409);
    // code2 survived the 409 above and is used here for the first time.
    EXPECT_EQ(client().registerAccount(b, code2).status, 201);
}

TEST_F(AccountsTest, OpenRegistrationAcceptsAnyCode) {
    start({"--open-registration"});
    // Any code works under open registration, including an empty one.
    EXPECT_EQ(client().registerAccount(TestAccount("f@example.org"), "").status, 201);
    EXPECT_EQ(client().registerAccount(TestAccount("g@example.org"), "anything").status, 201);
}

TEST_F(AccountsTest, PasswordChangeReplacesHeaderAndAuthTogether) {
    start();
    TestAccount a("frank@example.org");
    std::string token = enrol(a);
    // Same address, different letter case: the server must treat this as frank's account, and its
    // fresh KDF, wrapped key and auth become the new credentials.
    TestAccount next("FRANK@example.org");  // same account, new KDF, key and auth

    struct Case {
        const char* what;
        std::string body;
        int status;
    };
    // passwordBody(new auth, address, new header, current auth). A random 32-byte old key gives
    // 401, another account's header gives 400, an unknown address gives 401, and an 8-byte old key
    // is malformed (400).
    const Case refused[] = {
        {"wrong old key", passwordBody(next.auth, a.header.Email, next.header, randomBytes(32)),
         401},
        {"header of another account",
         passwordBody(next.auth, a.header.Email, TestAccount("x@example.org").header, a.auth), 400},
        {"unknown account",
         passwordBody(next.auth, "nobody@example.org", TestAccount("nobody@example.org").header,
                      a.auth),
         401},
        {"old of the wrong size",
         passwordBody(next.auth, a.header.Email, next.header, randomBytes(8)), 400},
    };
    for (const auto& c : refused) {
        auto r = client().post("/v1/password", c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    }
    // Nothing changed by the refusals.
    ASSERT_TRUE(client().login(a).has_value());

    auto ok =
        client().post("/v1/password", passwordBody(next.auth, a.header.Email, next.header, a.auth));
    // 204: the change succeeds and returns no body.
    ASSERT_EQ(ok.status, 204) << ok.body;

    EXPECT_FALSE(client().login(a).has_value()) << "the old auth key no longer signs in";
    EXPECT_TRUE(client().login(next).has_value());
    auto pre = client().get("/v1/prelogin?email=frank%40example.org");
    // prelogin now returns the new KDF.
    EXPECT_EQ(decodeKDF(pre.body), next.header.Kdf);
    // The token from before the change, from enrol, is refused.
    EXPECT_EQ(client().get("/v1/versions", token).status, 401) << "old tokens are revoked";
}

TEST_F(AccountsTest, FailedSignInsAreThrottledPerAccountAndPerAddress) {
    // Limits: 3 failures per account and 5 per client address; every request in this test comes
    // from one address.
    start({"--open-registration", "--max-failures", "3", "--max-address-failures", "5"});
    TestAccount a("gina@example.org"), b("hank@example.org"), c("ivy@example.org");
    for (auto* acc : {&a, &b, &c}) ASSERT_EQ(client().registerAccount(*acc).status, 201);
    auto wrong = [&](const TestAccount& acc) {
        // A fresh random 32-byte key never matches, so each call is one failed sign-in.
        return client().post("/v1/login", loginBody(randomBytes(32), acc.header.Email)).status;
    };

    for (int i = 0; i < 3; ++i) EXPECT_EQ(wrong(a), 401);
    auto r = client().post("/v1/login", loginBody(a.auth, a.header.Email));
    EXPECT_EQ(r.status, 429) << "the right key too, while the account is throttled";
    EXPECT_EQ(r.body, "too many failed attempts, try again later");
    // The password change checks the same throttle.
    EXPECT_EQ(client()
                  .post("/v1/password", passwordBody(a.auth, a.header.Email, a.header, a.auth))
                  .status,
              429);

    // b signs in because its account has no failures and the address's 3 are below its limit of 5.
    EXPECT_TRUE(client().login(b).has_value()) << "other accounts are not affected";
    EXPECT_EQ(wrong(b), 401);
    EXPECT_EQ(wrong(c), 401);  // this address has now failed 5 times
    // c's account has only one failure, so this 429 comes from the address limit.
    EXPECT_EQ(client().post("/v1/login", loginBody(c.auth, c.header.Email)).status, 429);
}

}  // namespace
}  // namespace vl::test
