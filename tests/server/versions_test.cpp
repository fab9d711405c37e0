// Pushing and pulling revisions, request validation and routing over real HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixture.h"
#include "vault/json.h"

namespace vl::test {
namespace {

// Each test calls start() first and then talks to the server over HTTP through client().
class VersionsTest : public ServerTest {};

// The same entry id, 24 characters long, serves every test. Accounts are kept apart by their
// tokens, not by the id.
const std::string kEntry = "0123456789abcdef01234567";

// The same instant written in another UTC offset.
std::string inOffset(vl::Time t, int offsetSeconds) {
    // Only the offset changes; unix and nsec stay the same, so formatRFC3339 writes the same
    // instant with a different local clock. For example, 19800 s gives "+05:30".
    t.offset = offsetSeconds;
    return vl::formatRFC3339(t);
}

TEST_F(VersionsTest, PushAnswersTheRecordedRevisionAndRepeatsItIdempotently) {
    start();
    std::string token = enrol(TestAccount("a@example.org"));
    auto v = makeVersion(kEntry, 1);

    auto first = client().push(token, v);
    ASSERT_EQ(first.status, 200) << first.body;
    vl::Version recorded;
    ASSERT_TRUE(vl::json::decode(first.body, recorded).ok());
    EXPECT_EQ(recorded.EntryID, v.EntryID);
    EXPECT_EQ(recorded.N, 1);
    EXPECT_EQ(recorded.Blob, v.Blob);
    EXPECT_EQ(recorded.CreatedAt, v.CreatedAt);
    EXPECT_FALSE(recorded.ServerTime.isZero());
    // The server time is reported in UTC, with offset 0, whatever the client's clock.
    EXPECT_EQ(recorded.ServerTime.offset, 0);

    // Repeating an identical push returns the stored revision byte for byte, with the first server
    // time. Nothing new is recorded.
    auto again = client().push(token, v);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, first.body) << "the stored revision, same server time";

    // The same entry id and revision number with a different blob is a conflict (409), not an
    // overwrite.
    auto other = v;
    other.Blob = randomBytes(64);
    auto clash = client().push(token, other);
    EXPECT_EQ(clash.status, 409);
    EXPECT_EQ(clash.body, "revision already recorded with another blob");

    // After the conflict, only the first revision remains, with its original blob and time.
    auto all = client().pull(token);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].Blob, v.Blob);
    EXPECT_EQ(all[0].ServerTime, recorded.ServerTime);
}

TEST_F(VersionsTest, PullReturnsRevisionsAfterAnInstantInAnyOffset) {
    start();
    std::string token = enrol(TestAccount("b@example.org"));
    std::vector<vl::Time> times;
    for (int n = 1; n <= 5; ++n) {
        vl::Version got;
        auto r = client().push(token, makeVersion(kEntry, n));
        ASSERT_EQ(r.status, 200);
        ASSERT_TRUE(vl::json::decode(r.body, got).ok());
        // Each server time must be later than the one before, so "after T" splits the revisions
        // cleanly.
        if (!times.empty()) {
            EXPECT_GT(got.ServerTime, times.back()) << "strictly increasing";
        }
        times.push_back(got.ServerTime);
    }

    auto all = client().pull(token);
    ASSERT_EQ(all.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(all[i].N, i + 1) << "in the order recorded";
        EXPECT_EQ(all[i].ServerTime, times[i]);
    }

    struct Case {
        std::string after;
        std::size_t first;  // index of the first revision expected
    };
    vl::Time justBefore = times[2];
    // This steps back one nanosecond, borrowing from the seconds when nsec is 0. For example, 100
    // s 0 ns becomes 99 s 999999999 ns, so revision 3 itself counts as "after".
    if (justBefore.nsec == 0) {
        justBefore.unix -= 1;
        justBefore.nsec = 999999999;
    } else {
        justBefore.nsec -= 1;
    }
    // "After" is exclusive. Any offset of times[2] returns revisions 4 and 5; times[4] and the
    // last instant of year 9999 return none; year 1 and 1969, before the Unix epoch, return all
    // five.
    const Case cases[] = {
        {vl::formatRFC3339(times[2]), 3},      {inOffset(times[2], 5 * 3600 + 1800), 3},  // +05:30
        {inOffset(times[2], -8 * 3600), 3},                                               // -08:00
        {vl::formatRFC3339(justBefore), 2},    {"0001-01-01T00:00:00Z", 0},
        {"1969-07-20T20:17:40Z", 0},           {vl::formatRFC3339(times[4]), 5},
        {"9999-12-31T23:59:59.999999999Z", 5},
    };
    for (const auto& c : cases) {
        auto got = client().pull(token, escapeQuery(c.after));
        // For example, first = 3 expects 2 revisions, with N = 4 and N = 5.
        ASSERT_EQ(got.size(), 5 - c.first) << c.after;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].N, int(c.first + i + 1));
    }
    // A month of 13 and an empty "after" are refused with 400; an empty value is not treated as
    // absent.
    for (std::string bad : {"yesterday", "2026-13-01T00:00:00Z", ""}) {
        auto r = client().get("/v1/versions?after=" + escapeQuery(bad), token);
        EXPECT_EQ(r.status, 400) << bad;
    }
}

TEST_F(VersionsTest, TokensAreRequiredAndBelongToOneAccount) {
    start();
    std::string alice = enrol(TestAccount("alice@example.org"));
    std::string bob = enrol(TestAccount("bob@example.org"));
    auto v = makeVersion(kEntry, 1);
    ASSERT_EQ(client().push(alice, v).status, 200);

    struct Case {
        const char* what;
        httplib::Headers headers;
    };
    // Only "Bearer TOKEN" authenticates. Alice's valid token is refused under "Basic" and when
    // sent without any scheme.
    const Case refused[] = {
        {"no header", {}},
        {"empty bearer", {{"Authorization", "Bearer "}}},
        {"unknown token", {{"Authorization", "Bearer " + std::string(64, 'a')}}},
        {"another scheme", {{"Authorization", "Basic " + alice}}},
        {"raw token", {{"Authorization", alice}}},
    };
    for (const auto& c : refused) {
        // GET and PUT are both refused with 401, so the token check happens before the body is
        // read.
        EXPECT_EQ(client().send("GET", "/v1/versions", "", c.headers).status, 401) << c.what;
        EXPECT_EQ(client().send("PUT", "/v1/versions", vl::json::encode(v), c.headers).status, 401)
            << c.what;
    }
    // Bob's token reaches Bob's revisions only: the same identity is free there.
    EXPECT_TRUE(client().pull(bob).empty());
    auto mine = makeVersion(kEntry, 1);
    // The same entry id and revision succeed for Bob, where a repeat by Alice with another blob
    // would get 409.
    EXPECT_EQ(client().push(bob, mine).status, 200);
    auto alices = client().pull(alice);
    ASSERT_EQ(alices.size(), 1u);
    EXPECT_EQ(alices[0].Blob, v.Blob);
}

TEST_F(VersionsTest, InvalidRevisionsAndBodiesAreRefused) {
    start();
    std::string token = enrol(TestAccount("c@example.org"));
    // with() takes a valid version, changes exactly one field and encodes it, so each case is
    // refused for that one change.
    auto with = [](auto change) {
        auto v = makeVersion(kEntry, 1);
        change(v);
        return vl::json::encode(v);
    };
    struct Case {
        const char* what;
        std::string body;
        int status;
    };
    // Size limits answer 413 and everything else 400: a blob of 1048577 bytes, one over 1 MiB, and
    // a body of 2097162 bytes, just over 2 MiB.
    const Case cases[] = {
        {"empty entry id", with([](vl::Version& v) { v.EntryID.clear(); }), 400},
        {"entry id too long", with([](vl::Version& v) { v.EntryID.assign(65, 'a'); }), 400},
        {"entry id with a blank", with([](vl::Version& v) { v.EntryID = "ab cd"; }), 400},
        {"revision 0", with([](vl::Version& v) { v.N = 0; }), 400},
        {"negative revision", with([](vl::Version& v) { v.N = -3; }), 400},
        {"empty blob", with([](vl::Version& v) { v.Blob.clear(); }), 400},
        {"blob over 1 MiB", with([](vl::Version& v) { v.Blob = randomBytes((1 << 20) + 1); }), 413},
        {"body over 2 MiB", std::string((2 << 20) + 10, ' '), 413},
        {"not JSON", "entryId=1", 400},
        {"truncated JSON", R"({"entryId":"ab","n":1,)", 400},
        {"trailing content", with([](vl::Version&) {}) + "{}", 400},
        {"number as text", R"({"entryId":"ab","n":"1","blob":"AAAA"})", 400},
        {"number too large", R"({"entryId":"ab","n":1e400,"blob":"AAAA"})", 400},
        {"text as number", R"({"entryId":12,"n":1,"blob":"AAAA"})", 400},
        {"blob not Base64", R"({"entryId":"ab","n":1,"blob":"!!!"})", 400},
        {"time not RFC 3339", R"({"entryId":"ab","n":1,"blob":"AAAA","createdAt":"now"})", 400},
        {"array", "[]", 400},
        {"empty body", "", 400},
    };
    for (const auto& c : cases) {
        auto r = client().put("/v1/versions", c.body, token);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        // Every refusal carries a body explaining it.
        EXPECT_FALSE(r.body.empty()) << c.what;
    }
    // None of the refused pushes may leave a revision behind.
    EXPECT_TRUE(client().pull(token).empty()) << "nothing was recorded";

    const Case others[] = {
        {"register: not JSON", "{{", 400},
        {"register: wrong type", R"({"auth":5,"code":"","header":{}})", 400},
        {"login: wrong type", R"({"auth":"AAAA","email":["x"]})", 400},
        {"password: wrong type", R"({"header":"x"})", 400},
    };
    // Each path pairs by index with the case in others. These requests send no token.
    const char* paths[] = {"/v1/register", "/v1/register", "/v1/login", "/v1/password"};
    for (std::size_t i = 0; i < std::size(others); ++i) {
        auto r = client().post(paths[i], others[i].body);
        EXPECT_EQ(r.status, others[i].status) << others[i].what << ": " << r.body;
    }
}

TEST_F(VersionsTest, UnknownPathsAndWrongMethods) {
    start();
    struct Case {
        std::string method, path;
        int status;
        std::string allow;
    };
    // An unknown path, including an extra segment after a known one, gives 404 with no Allow
    // header. A known path with the wrong method gives 405 and lists the methods it accepts in
    // Allow.
    const Case cases[] = {
        {"GET", "/", 404, ""},
        {"GET", "/v1", 404, ""},
        {"GET", "/v2/versions", 404, ""},
        {"POST", "/v1/login/extra", 404, ""},
        {"GET", "/v1/login", 405, "POST"},
        {"DELETE", "/v1/versions", 405, "GET, HEAD, PUT"},
        {"POST", "/v1/versions", 405, "GET, HEAD, PUT"},
        {"PUT", "/v1/prelogin", 405, "GET, HEAD"},
        {"PATCH", "/v1/password", 405, "POST"},
    };
    for (const auto& c : cases) {
        auto r = client().send(c.method, c.path, "");
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        // Both error bodies are fixed texts, whatever the method or path.
        EXPECT_EQ(r.body, c.status == 404 ? "not found" : "method not allowed");
        EXPECT_EQ(r.header("Allow"), c.allow) << c.method << " " << c.path;
    }
    // A server address with a trailing slash doubles the slash.
    EXPECT_EQ(client()
                  .post("//v1/register",
                        registerBody(randomBytes(32), "", TestAccount("d@example.org").header))
                  .status,
              201);
}

TEST_F(VersionsTest, BodiesAreReadWhateverTheirContentTypeSays) {
    start();
    std::string token = enrol(TestAccount("f@example.org"));
    const char* types[] = {"application/x-www-form-urlencoded", "text/plain", "application/json"};
    int n = 1;
    for (const char* type : types) {
        // Each push uses the next revision, 1, 2, then 3, so none repeats or clashes with an
        // earlier one.
        auto v = makeVersion(kEntry, n++, 20000);  // larger than any form-body limit
        auto r = client().send("PUT", "/v1/versions", vl::json::encode(v),
                               {{"Authorization", "Bearer " + token}, {"Content-Type", type}});
        EXPECT_EQ(r.status, 200) << type << ": " << r.body;
    }
    EXPECT_EQ(client().pull(token).size(), 3u);
    // HEAD is accepted, as the Allow list for this path names it.
    EXPECT_EQ(
        client().send("HEAD", "/v1/versions", "", {{"Authorization", "Bearer " + token}}).status,
        200);
}

TEST_F(VersionsTest, TokensExpire) {
    // A one-second token lifetime lets the expiry be seen within the test.
    start({"--open-registration", "--token-ttl", "1s"});
    std::string token = enrol(TestAccount("e@example.org"));
    EXPECT_EQ(client().get("/v1/versions", token).status, 200);
    // The server's clock is its own; wait for the lifetime to pass, bounded.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 200;
    // The loop ends at the first status other than 200 or after 5 s, polling every 100 ms, which
    // is about 50 requests at most.
    while (status == 200 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = client().get("/v1/versions", token).status;
    }
    // A token that never expires leaves status at 200, and the test fails here.
    EXPECT_EQ(status, 401);
}

}  // namespace
}  // namespace vl::test
