// The request frame against scripted loopback servers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "support/loopback.h"
#include "sync/http.h"

namespace vl::sync {
namespace {

using test::LoopbackServer;
using namespace std::chrono_literals;

// What the server saw of the last request.
struct Seen {
    // mu is taken by record, which runs on the server's worker threads, and by has and header,
    // which the test thread calls after each exchange.
    std::mutex mu;
    std::string method, path, body;
    httplib::Headers headers;
    // The client's source port of the last request; ConnectionsAreReused collects it across calls,
    // and a single distinct value means one connection carried them all.
    int remotePort = 0;

    void record(const httplib::Request& r) {
        std::lock_guard lock(mu);
        method = r.method;
        path = r.path;
        body = r.body;
        headers = r.headers;
        remotePort = r.remote_port;
    }
    bool has(const std::string& name) {
        std::lock_guard lock(mu);
        return headers.find(name) != headers.end();
    }
    // Returns an empty string both when the header is absent and when it is empty, so tests that
    // must tell the two apart use has.
    std::string header(const std::string& name) {
        std::lock_guard lock(mu);
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// The lambda holds out by reference, so out must outlive the call it is passed to; it copies the
// answer's view into out and reports success.
Decoder keep(std::string& out) {
    return [&out](SecretString& body) -> Status {
        out.assign(body.view());
        return {};
    };
}

// Fails only on an empty answer, which lets a test show that a decoder's error becomes the call's
// error while the reply still carries status 200.
Decoder refuseEmpty() {
    return [](SecretString& body) -> Status {
        if (body.empty()) return err("unexpected end of JSON input");
        return {};
    };
}

// One scripted server for the whole suite: its routes answer with the status
// and text the query asks for, redirect, or send an oversized answer.
struct Scripted {
    Seen seen;
    LoopbackServer srv;

    // Routes are registered before srv.start(), and the catch-all ".*" patterns come after the
    // specific routes so that /hop, /elsewhere and /big are matched by their own handlers first.
    Scripted() {
        auto any = [this](const httplib::Request& r, httplib::Response& w) {
            seen.record(r);
            int status = 200;
            // No status parameter means 200; with ?status=401 the answer goes out as 401.
            if (r.has_param("status")) status = std::stoi(r.get_param_value("status"));
            w.status = status;
            // A present but empty parameter, as in ?answer=, yields an empty body; only a missing
            // one falls back to "{}".
            std::string text = r.has_param("answer") ? r.get_param_value("answer") : "{}";
            w.set_content(text, "text/plain");
        };
        // Each /hop/N redirects to /hop/N-1 on the same base, so /hop/10 takes ten redirects
        // before /hop/0 answers "[]"; only that last hop records, so seen shows the request that
        // ended the chain.
        srv.http.Get("/hop/(\\d+)", [this](const httplib::Request& r, httplib::Response& w) {
            int left = std::stoi(r.matches[1]);
            if (left == 0) {
                seen.record(r);
                w.set_content("[]", "text/plain");
                return;
            }
            w.set_redirect(srv.base() + "/hop/" + std::to_string(left - 1));
        });
        // Not recorded itself; only the /hop/0 request it leads to lands in seen.
        srv.http.Get("/elsewhere", [this](const httplib::Request&, httplib::Response& w) {
            // Same machine, another host name: the bearer must not follow.
            w.set_redirect("http://localhost:" + std::to_string(srv.port()) + "/hop/0");
        });
        // The answer is 4096 bytes longer than kMaxAnswer, so the client's limit is crossed and
        // the decoder should see exactly kMaxAnswer bytes.
        srv.http.Get("/big", [](const httplib::Request&, httplib::Response& w) {
            w.set_content(std::string(kMaxAnswer + 4096, 'x'), "text/plain");
        });
        srv.http.Get(".*", any);
        srv.http.Post(".*", any);
        srv.http.Put(".*", any);
        srv.start();
    }
};

// One Scripted serves the whole suite: SetUpTestSuite creates it before any fixture exists, so the
// references below can bind to it. seen keeps the previous test's request, and each test checks
// only the exchange it just made.
class CallTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { scripted = new Scripted; }
    static void TearDownTestSuite() {
        delete scripted;
        scripted = nullptr;
    }
    static inline Scripted* scripted = nullptr;

    Context ctx = Context::background();
    Seen& seen = scripted->seen;
    LoopbackServer& srv = scripted->srv;
};

// With an empty token and a string body, the server must see the exact bytes with a matching
// Content-Length, no chunked encoding, and none of the listed headers added by default.
TEST_F(CallTest, SendsTheBodyWithLengthAndNoDefaultHeaders) {
    std::string got;
    std::string body = R"({"auth":"QQ==","email":"a@b"})";
    Reply r = call(ctx, "POST", srv.base() + "/v1/login", "", body, keep(got));
    ASSERT_TRUE(r.ok()) << r.error->text;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(got, "{}");
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/v1/login");
    EXPECT_EQ(seen.body, body);
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(body.size()));
    EXPECT_FALSE(seen.has("Transfer-Encoding"));
    for (const char* absent : {"Content-Type", "Accept", "Expect", "Authorization", "Cookie"}) {
        EXPECT_FALSE(seen.has(absent)) << absent;
    }
}

// An empty token must leave out Authorization entirely, and any other token is sent as "Bearer "
// followed by the token; a missing body arrives as an empty one.
TEST_F(CallTest, MethodsAndBearer) {
    struct Case {
        const char* method;
        std::optional<std::string> body;
        const char* token;
        const char* wantAuth;  // nullptr: no header at all
    };
    const Case cases[] = {
        {"GET", std::nullopt, "", nullptr},
        {"GET", std::nullopt, "tok-1", "Bearer tok-1"},
        {"PUT", std::string(R"({"n":1})"), "tok-2", "Bearer tok-2"},
        {"POST", std::string("{}"), "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " token=" + c.token);
        Reply r = call(ctx, c.method, srv.base() + "/v1/versions", c.token, c.body);
        ASSERT_TRUE(r.ok()) << r.error->text;
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.body, c.body.value_or(""));
        if (c.wantAuth == nullptr) {
            EXPECT_FALSE(seen.has("Authorization"));
        } else {
            EXPECT_EQ(seen.header("Authorization"), c.wantAuth);
        }
    }
}

// A failed status produces "METHOD URL: STATUS text", with the answer's surrounding whitespace
// trimmed: "  bad credentials\n" becomes ": 401 bad credentials", and an all-whitespace answer
// leaves ": 500 " with the space after the code. 299 still counts as success and 300 does not.
TEST_F(CallTest, StatusCodesAndErrorTexts) {
    struct Case {
        int status;
        std::string answer;
        bool ok;
        std::string wantError;  // the part after the URL
    };
    const Case cases[] = {
        {200, "{}", true, ""},
        {299, "{}", true, ""},
        {300, "moved", false, ": 300 moved"},
        {304, "", false, ": 304 "},
        {401, "  bad credentials\n", false, ": 401 bad credentials"},
        {403, "no", false, ": 403 no"},
        {500, " \n\t ", false, ": 500 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The answer is escaped so that spaces, tabs and newlines survive in the query; the full
        // URL, query included, is expected inside the error text.
        std::string url = srv.base() + "/x?status=" + std::to_string(c.status) +
                          "&answer=" + queryEscape(c.answer);
        Reply r = call(ctx, "POST", url, "", std::string("{}"));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.error->text, "POST " + url + c.wantError);
            EXPECT_EQ(r.error->status, c.status);
        }
    }
}

// The decoder runs even on an empty 200 answer, so the failure comes from refuseEmpty; the same
// answer with no decoder succeeds.
TEST_F(CallTest, EmptySuccessBodyFailsOnlyWithADestination) {
    std::string url = srv.base() + "/x?answer=";
    Reply with = call(ctx, "GET", url, "", std::nullopt, refuseEmpty());
    EXPECT_EQ(with.status, 200);
    ASSERT_FALSE(with.ok());
    EXPECT_EQ(with.error->text, "unexpected end of JSON input");
    Reply without = call(ctx, "GET", url, "", std::nullopt);
    EXPECT_TRUE(without.ok());
    EXPECT_EQ(without.status, 200);
}

// The doubled slash and the percent escapes are not normalised, so the server's path, which
// excludes the query, is "//v1/prelogin".
TEST_F(CallTest, UrlIsSentUnchanged) {
    Reply r = call(ctx, "GET", srv.base() + "//v1/prelogin?email=a%2Bb%40c", "", std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error->text;
    EXPECT_EQ(seen.path, "//v1/prelogin");
}

// Five sequential calls that all come from one client port show that the client keeps its
// connection alive between calls.
TEST_F(CallTest, ConnectionsAreReused) {
    std::set<int> ports;
    for (int i = 0; i < 5; ++i) {
        Reply r = call(ctx, "GET", srv.base() + "/ping", "", std::nullopt);
        ASSERT_TRUE(r.ok());
        ports.insert(seen.remotePort);
    }
    EXPECT_EQ(ports.size(), 1u);
}

// Four threads each make twenty calls on the shared ctx; failures is atomic because every thread
// updates it, and each iteration decodes into its own got.
TEST_F(CallTest, ConcurrentCalls) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                std::string got;
                Reply r =
                    call(ctx, "GET", srv.base() + "/x?answer=hi", "", std::nullopt, keep(got));
                if (!r.ok() || got != "hi") ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Each case must fail with status 0 and an error text that starts with want (rfind at position 0).
// A token containing CR LF would split the Authorization header into two lines, so it is refused
// as "invalid token".
TEST(CallRequest, BadRequestsFailBeforeSending) {
    auto ctx = Context::background();
    struct Case {
        const char* method;
        const char* url;
        const char* token;
        const char* want;
    };
    const Case cases[] = {
        {"GET", "not a url", "", "parse \"not a url\": "},
        {"BAD METHOD", "http://127.0.0.1:9/x", "", "invalid method \"BAD METHOD\""},
        {"GET", "ftp://127.0.0.1/x", "", "unsupported protocol scheme \"ftp\""},
        {"GET", "http://127.0.0.1:9/x", "a\r\nX-Evil: 1", "invalid token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Reply r = call(ctx, c.method, c.url, c.token, std::nullopt);
        EXPECT_EQ(r.status, 0);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error->text.rfind(c.want, 0), 0u) << r.error->text;
    }
}

// Only the check itself is exercised for other hosts: nothing is sent there.
TEST(Transport, PlainHttpOnlyForLoopback) {
    struct Case {
        const char* url;
        bool ok;
    };
    const Case cases[] = {
        {"https://vault.example.com", true},
        {"https://10.1.2.3:8443/", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.1.2.3", true},
        {"http://localhost:1234/", true},
        {"http://LOCALHOST", true},
        {"http://[::1]:99", true},
        {"http://vault.example.com", false},
        {"http://10.0.0.1:8080", false},
        {"http://[::2]/", false},
        {"http://localhost.example.com/", false},
        {"http://128.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Status s = checkTransport(c.url);
        ASSERT_EQ(s.ok(), c.ok);
        if (!c.ok) {
            EXPECT_NE(s.error().text.find("refusing plain http"), std::string::npos);
            EXPECT_NE(s.error().text.find("use an https address"), std::string::npos);
        }
    }
}

TEST(QueryEscape, Table) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"2026-01-02T03:04:05.5+01:00", "2026-01-02T03%3A04%3A05.5%2B01%3A00"},
        {"a+b@example.com", "a%2Bb%40example.com"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"two words", "two+words"},
        {"%/?&=#", "%25%2F%3F%26%3D%23"},
        {"\xc3\xa9", "%C3%A9"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(queryEscape(c.in), c.out) << c.in;
}

TEST_F(CallTest, FollowsUpToTenKeepingTheBearerOnTheSameHost) {
    Reply r = call(ctx, "GET", srv.base() + "/hop/10", "t0k", std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error->text;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(seen.header("Authorization"), "Bearer t0k");
}

// One hop beyond the ten that succeed fails with status 0 and the usual "GET URL: " prefix.
TEST_F(CallTest, ElevenRedirectsFail) {
    std::string url = srv.base() + "/hop/11";
    Reply r = call(ctx, "GET", url, "", std::nullopt);
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->text.rfind("GET " + url + ": ", 0), 0u) << r.error->text;
}

// The redirect points to localhost on the same port, so only the host name differs, and that alone
// must drop Authorization.
TEST_F(CallTest, BearerIsDroppedForAnotherHost) {
    Reply r = call(ctx, "GET", srv.base() + "/elsewhere", "t0k", std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error->text;
    EXPECT_EQ(seen.path, "/hop/0");
    EXPECT_FALSE(seen.has("Authorization"));
}

// An answer that is too long is cut to kMaxAnswer bytes instead of failing the call, so the reply
// stays ok with status 200.
TEST_F(CallTest, AnswerIsCutAt64MiB) {
    std::size_t got = 0;
    Reply r =
        call(ctx, "GET", srv.base() + "/big", "", std::nullopt, [&](SecretString& body) -> Status {
            got = body.size();
            return {};
        });
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(got, kMaxAnswer);
}

// deadPort binds a port and releases it, so the connection is refused; the call fails with status
// 0 and the URL in its prefix.
TEST(CallLimits, DeadServer) {
    std::string url = "http://127.0.0.1:" + std::to_string(test::deadPort()) + "/v1/login";
    Reply r = call(Context::background(), "POST", url, "", std::string("{}"));
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->text.rfind("POST " + url + ": ", 0), 0u) << r.error->text;
}

// The silent server completes the connection but never answers, so only the 300 ms deadline can
// end the call; the 2 s bound leaves a wide margin for that deadline.
TEST(CallLimits, DeadlineEndsASilentExchangeOnTime) {
    test::SilentServer silent;
    auto ctx = Context::background().withTimeout(300ms);
    auto start = std::chrono::steady_clock::now();
    std::string url = silent.base() + "/v1/versions";
    Reply r = call(ctx, "GET", url, "tok", std::nullopt);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->text, "GET " + url + ": context deadline exceeded");
    EXPECT_LT(took, 2s);
}

// The thread cancels its copy of ctx after 200 ms, and the test expects that to end the call made
// with the original ctx, giving exactly "context canceled".
TEST(CallLimits, CancelStopsTheRunningExchange) {
    test::SilentServer silent;
    auto ctx = Context::background().withCancel();
    std::thread canceller([ctx] {
        std::this_thread::sleep_for(200ms);
        ctx.cancel();
    });
    auto start = std::chrono::steady_clock::now();
    std::string url = silent.base() + "/v1/login";
    Reply r = call(ctx, "POST", url, "", std::string("{}"));
    auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->text, "POST " + url + ": context canceled");
    EXPECT_LT(took, 2s);
}

// The handler is registered before start(), and hits staying 0 shows that a context cancelled
// before the call never reaches the server.
TEST(CallLimits, ADoneContextSendsNothing) {
    LoopbackServer srv;
    std::atomic<int> hits{0};
    srv.http.Get("/x", [&](const httplib::Request&, httplib::Response&) { ++hits; });
    srv.start();
    auto ctx = Context::background().withCancel();
    ctx.cancel();
    Reply r = call(ctx, "GET", srv.base() + "/x", "", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->text, "GET " + srv.base() + "/x: context canceled");
    EXPECT_EQ(hits.load(), 0);
}

}  // namespace
}  // namespace vl::sync
