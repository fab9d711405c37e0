// The sync client against a scripted server that bends or breaks the rules:
// null and empty pull answers, redirects to other origins and to plain http,
// oversized answers and blobs, absurd key-derivation parameters, dirty error
// bodies, a stalled answer. After every failure the vault file is unchanged.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "support/loopback.h"
#include "sync/http.h"
#include "test_vault.h"
#include "vault/crypto.h"
#include "vault/limits.h"
#include "vault/sync.h"
#include "vault/vault.h"

namespace vl {
namespace {

using test::LoopbackServer;
using namespace std::chrono_literals;

constexpr std::string_view kMaster = "hostile master";
constexpr std::string_view kEmail = "me@example.com";

// Another origin on the same machine: whatever reaches it is logged.
struct Elsewhere {
    std::mutex mu;
    std::vector<std::string> seen;  // "METHOD PATH auth=... body=..."
    LoopbackServer srv;
    Elsewhere() {
        auto any = [this](const httplib::Request& r, httplib::Response& w) {
            std::lock_guard lock(mu);
            seen.push_back(r.method + " " + r.path +
                           " auth=" + r.get_header_value("Authorization") + " body=" + r.body);
            w.set_content("[]", "text/plain");
        };
        srv.http.Get(".*", any);
        srv.http.Post(".*", any);
        srv.http.Put(".*", any);
        srv.start();
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mu);
        return seen;
    }
};

// What the scripted account server answers; unset parts answer as a
// well-behaved server would.
struct Script {
    std::function<void(httplib::Response&, const std::string&elsewhere)> prelogin, login, pull,
        push;
};

using Handler = std::function<void(httplib::Response&, const std::string& elsewhere)>;
Script onPrelogin(Handler h) {
    Script s;
    s.prelogin = std::move(h);
    return s;
}
Script onLogin(Handler h) {
    Script s;
    s.login = std::move(h);
    return s;
}
Script onPull(Handler h) {
    Script s;
    s.pull = std::move(h);
    return s;
}
Script onPush(Handler h) {
    Script s;
    s.push = std::move(h);
    return s;
}

Item named(const char* name) {
    Item it;
    it.Name = name;
    return it;
}

struct Env {
    std::string base, elsewhere;
};

struct Case {
    const char* name;
    enum { kSync, kJoin } op;
    Script script;
    std::string (*error)(const Env&);  // the exact error; nullptr for success
    int pushed = 0, pulled = 0;        // on success (sync)
    bool elsewhereSees = false;        // whether the other origin may see a request
};

// The account: a header that opens with kMaster under cheap parameters.
struct Account {
    test::TempDir dir;
    Header header;
    Account() {
        KDF k = test::fastKDF();
        auto made = Create(dir.file("account.json"), kEmail, kMaster, "", &k);
        if (!made.vault || made.error) std::abort();
        header = made.vault->header();
    }
};

void answer(httplib::Response& w, int status, const std::string& body) {
    w.status = status;
    w.set_content(body, "application/json");
}

class HostileServer : public ::testing::Test {
  protected:
    Account account;
    Elsewhere elsewhere;
    std::mutex mu;
    std::vector<std::string> requests;  // "METHOD PATH" at the account server

    std::string loginAnswer() {
        json::Writer w;
        w.beginObject();
        w.key("token");
        w.string("tok");
        w.key("header");
        write(w, account.header);
        w.endObject();
        return w.take();
    }

    void serve(LoopbackServer& srv, const Script& s) {
        const std::string other = elsewhere.srv.base();
        auto logged = [this](const httplib::Request& r) {
            std::lock_guard lock(mu);
            requests.push_back(r.method + " " + r.path);
        };
        srv.http.Get("/v1/prelogin", [=, this](const httplib::Request& r, httplib::Response& w) {
            logged(r);
            if (s.prelogin) return s.prelogin(w, other);
            answer(w, 200, json::encode(account.header.Kdf));
        });
        srv.http.Post("/v1/login", [=, this](const httplib::Request& r, httplib::Response& w) {
            logged(r);
            if (s.login) return s.login(w, other);
            answer(w, 200, loginAnswer());
        });
        srv.http.Get("/v1/versions", [=, this](const httplib::Request& r, httplib::Response& w) {
            logged(r);
            if (s.pull) return s.pull(w, other);
            answer(w, 200, "[]");
        });
        srv.http.Put("/v1/versions", [=, this](const httplib::Request& r, httplib::Response& w) {
            logged(r);
            if (s.push) return s.push(w, other);
            Version v;
            if (!json::decode(r.body, v).ok()) return answer(w, 400, "bad revision");
            v.ServerTime = Time::nowUTC();
            answer(w, 200, json::encode(v));
        });
        srv.start();
    }
};

std::function<void(httplib::Response&, const std::string&)> status(int code, std::string body) {
    return [=](httplib::Response& w, const std::string&) { answer(w, code, body); };
}
std::function<void(httplib::Response&, const std::string&)> redirect(int code, std::string to) {
    return [=](httplib::Response& w, const std::string& other) {
        w.status = code;
        w.set_header("Location", to.empty() ? other + "/stolen" : to);
    };
}

std::string bigKDF() {
    KDF k = test::fastKDF();
    k.Time = kMaxTime;
    k.MemKiB = kMaxMemKiB;
    k.Threads = 4;
    return json::encode(k);
}

TEST_F(HostileServer, EveryCaseEndsAsTheRulesSay) {
    const std::string dirty = "\x1b]0;owned\x07\n\tline two \xc2\x9b" + std::string(400, 'x');
    const Case cases[] = {
        {"pull answers null", Case::kSync, onPull(status(200, "null")), nullptr, 2, 0},
        {"pull answers an empty list", Case::kSync, onPull(status(200, "[]")), nullptr, 2, 0},
        {"pull answers null on joining", Case::kJoin, onPull(status(200, " null\n")), nullptr},
        {"pull answers a number", Case::kSync, onPull(status(200, "42")),
         [](const Env&) { return std::string("json: cannot read a top-level number"); }},
        {"pull answer beyond 64 MiB", Case::kSync,
         onPull(status(200, "[" + std::string(64u << 20, ' ') + "]")),
         [](const Env&) {
             return std::string(
                 "json: the JSON document has an improper structure: missing or superfluous "
                 "commas, braces, missing keys, etc");
         }},
        {"login sent on to another origin with its body", Case::kSync, onLogin(redirect(307, "")),
         [](const Env& e) {
             return "POST " + e.base + "/v1/login: refused redirect to " + e.elsewhere +
                    "/stolen: the request body is not sent to another origin";
         }},
        {"login sent on to plain http off loopback", Case::kJoin,
         onLogin(redirect(308, "http://192.0.2.7/v1/login")),
         [](const Env& e) {
             return "POST " + e.base +
                    "/v1/login: refused redirect to http://192.0.2.7/v1/login: refusing plain "
                    "http to 192.0.2.7: the auth key and token would cross the network "
                    "unencrypted; use an https address";
         }},
        {"push sent on to another origin", Case::kSync, onPush(redirect(307, "")),
         [](const Env& e) {
             return "push ID v1 (run sync again to resolve): PUT " + e.base +
                    "/v1/versions: refused redirect to " + e.elsewhere +
                    "/stolen: the request body is not sent to another origin";
         }},
        {"pull sent on to another origin without the bearer", Case::kSync,
         onPull(redirect(302, "")), nullptr, 2, 0, true},
        {"login 303 to another origin becomes a GET without body or bearer", Case::kSync,
         onLogin(redirect(303, "")),
         [](const Env&) { return std::string("json: cannot read array into object"); }, 0, 0, true},
        {"prelogin asks for 4 GiB and 1000 passes", Case::kJoin, onPrelogin(status(200, bigKDF())),
         [](const Env&) {
             return std::string(
                 "the server's sign-in parameters are refused: key derivation: 4194304 KiB times "
                 "1000 passes exceed the limit of 16777216 KiB passes");
         }},
        {"error body with controls, too long", Case::kSync, onLogin(status(500, dirty)),
         [](const Env& e) {
             return "POST " + e.base + "/v1/login: 500 ]0;owned line two " +
                    std::string(200 - 18, 'x') + "...";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mu);
            requests.clear();
        }
        LoopbackServer srv;
        serve(srv, c.script);
        Env env{srv.base(), elsewhere.srv.base()};
        const auto before = elsewhere.log().size();
        test::TempDir dir;
        const std::string path = dir.file("v.json");

        std::optional<Error> got;
        std::string fileBefore;
        std::string firstID;
        int pushed = 0, pulled = 0;
        if (c.op == Case::kSync) {
            VaultPtr v;
            {
                // The account's own header, so that the login's answer fits.
                VaultResult made = Import(path, kMaster, srv.base(), account.header);
                ASSERT_FALSE(made.error) << made.error->text;
                v = std::move(made.vault);
            }
            auto a = v->Put("", named("a"));
            auto b = v->Put("", named("b"));
            ASSERT_TRUE(a.ok() && b.ok());
            firstID = a->id;
            fileBefore = test::slurp(path);
            SyncCounts r = Sync(*v, Context::background());
            got = r.error;
            pushed = r.pushed;
            pulled = r.pulled;
        } else {
            VaultResult r = Join(Context::background(), path, srv.base(), kEmail, kMaster);
            got = r.error;
        }

        if (c.error == nullptr) {
            EXPECT_FALSE(got) << got->text;
            EXPECT_EQ(pushed, c.pushed);
            EXPECT_EQ(pulled, c.pulled);
        } else {
            std::string want = c.error(env);
            if (auto id = want.find("push ID"); id != std::string::npos)
                want.replace(id + 5, 2, firstID);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->text, want);
            if (c.op == Case::kSync) {
                EXPECT_EQ(test::slurp(path), fileBefore);  // byte for byte
            } else {
                EXPECT_FALSE(std::filesystem::exists(path));
            }
        }
        auto other = elsewhere.log();
        if (!c.elsewhereSees) {
            EXPECT_EQ(other.size(), before);
        } else {
            ASSERT_EQ(other.size(), before + 1);
            // Neither the bearer nor a body leaves the server's origin.
            EXPECT_EQ(other.back(), "GET /stolen auth= body=");
        }
    }
}

// A revision the server refuses as too large is reported for that entry only:
// the others are pushed in the same sync, and the message does not promise
// that running sync again helps.
TEST_F(HostileServer, ARevisionTooLargeForTheServerHoldsBackNoOther) {
    LoopbackServer srv;
    std::atomic<int> puts{0};
    serve(srv, onPush([&](httplib::Response& w, const std::string&) {
              if (++puts == 2) return answer(w, 413, "blob too large");
              Version v;
              v.ServerTime = Time::nowUTC();
              answer(w, 200, json::encode(v));
          }));
    test::TempDir dir;
    VaultResult made = Import(dir.file("v.json"), kMaster, srv.base(), account.header);
    ASSERT_FALSE(made.error);
    std::vector<std::string> ids;
    for (const char* name : {"a", "b", "c", "d"}) {
        auto r = made.vault->Put("", named(name));
        ASSERT_TRUE(r.ok());
        ids.push_back(r->id);
    }
    // One revision made before the bound existed, larger than the server takes:
    // it is not even sent.
    VaultPtr edited = test::reopenEdited(
        *made.vault, kMaster, [](File& f) { f.Versions.back().Blob.resize(kMaxBlobBytes + 1); });
    ASSERT_TRUE(edited);
    Vault& v = *edited;

    SyncCounts r = Sync(v, Context::background());
    EXPECT_EQ(puts.load(), 3);
    EXPECT_EQ(r.pushed, 2);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text, "push " + ids[1] +
                                 " v1: too large for the server, it stays on this device only: "
                                 "PUT " +
                                 srv.base() +
                                 "/v1/versions: 413 blob too large (and 1 more too large)");
    const auto& list = v.file().Versions;
    EXPECT_FALSE(list[0].ServerTime.isZero());
    EXPECT_TRUE(list[1].ServerTime.isZero());
    EXPECT_FALSE(list[2].ServerTime.isZero());
    EXPECT_TRUE(list[3].ServerTime.isZero());
}

// A server that sends its headers and then nothing: the exchange ends at the
// caller's deadline with a timeout, not with the reader's complaint about
// half a body.
TEST_F(HostileServer, AStalledAnswerIsATimeout) {
    std::mutex stallMu;
    std::condition_variable release;
    bool released = false;
    LoopbackServer srv;
    serve(srv, onPull([&](httplib::Response& w, const std::string&) {
              w.set_content_provider(100, "application/json",
                                     [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write("[", 1);
                                         std::unique_lock lock(stallMu);
                                         release.wait(lock, [&] { return released; });
                                         return false;
                                     });
          }));
    test::TempDir dir;
    VaultResult made = Import(dir.file("v.json"), kMaster, srv.base(), account.header);
    ASSERT_FALSE(made.error);
    const std::string before = test::slurp(dir.file("v.json"));
    SyncCounts r = Sync(*made.vault, Context::background().withTimeout(500ms));
    {
        std::lock_guard lock(stallMu);
        released = true;
    }
    release.notify_all();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text, "GET " + srv.base() + "/v1/versions: context deadline exceeded");
    EXPECT_EQ(test::slurp(dir.file("v.json")), before);
}

// Credentials written into the server address never show in a message.
TEST_F(HostileServer, CredentialsInTheAddressStayOutOfMessages) {
    LoopbackServer srv;
    serve(srv, onLogin(status(500, "no")));
    test::TempDir dir;
    std::string server = "http://alice:s3cret@127.0.0.1:" + std::to_string(srv.port());
    VaultResult made = Import(dir.file("v.json"), kMaster, server, account.header);
    ASSERT_FALSE(made.error);
    SyncCounts r = Sync(*made.vault, Context::background());
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text,
              "POST http://***@127.0.0.1:" + std::to_string(srv.port()) + "/v1/login: 500 no");

    sync::Reply bad = sync::call(Context::background(), "GET", "ftp://bob:pw@127.0.0.1/x", "", {});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error->text, "unsupported protocol scheme \"ftp\" in \"ftp://***@127.0.0.1/x\"");
}

}  // namespace
}  // namespace vl
