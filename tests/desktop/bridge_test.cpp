// The bridge: argument decoding, result JSON byte for byte, exact error texts.
#include "bridge.h"

#include <gtest/gtest.h>

#include <regex>

#include "fixtures.h"
#include "page_runtime.h"
#include "result_checks.h"
#include "vault/view.h"

namespace vl::desktop {
namespace {

// clipboard_ is set up by its default initialiser before this body runs, so the App shares the
// very clipboard the tests read back.
class BridgeTest : public ::testing::Test {
  protected:
    BridgeTest() : env_("VL_VAULT", dir_.file("vault.json")) {
        AppOptions o;
        o.clipboard = clipboard_;
        o.timer = std::make_shared<ManualTimer>();
        o.kdf = test::fastKDF();
        app_ = std::make_unique<App>(std::move(o));
    }

    // Returns the JSON text of a successful dispatch, or an empty string after recording a
    // failure.
    std::string ok(std::string_view name, std::string_view args) {
        auto r = dispatch(*app_, name, args);
        EXPECT_TRUE(r.ok()) << name << " " << args << ": " << (r ? "" : r.error().text);
        return r ? std::string(r->view()) : std::string();
    }

    // The reverse of ok(): returns the error text, or an empty string after recording an
    // unexpected success.
    std::string fails(std::string_view name, std::string_view args) {
        auto r = dispatch(*app_, name, args);
        EXPECT_FALSE(r.ok()) << name << " " << args << " gave " << (r ? r->view() : "");
        return r ? std::string() : r.error().text;
    }

    test::TempDir dir_;
    test::ScopedEnv env_;
    std::shared_ptr<MemoryClipboard> clipboard_ = std::make_shared<MemoryClipboard>();
    std::unique_ptr<App> app_;
};

TEST_F(BridgeTest, WrongCountsAndTypesAreRefused) {
    struct Case {
        const char* op;
        const char* args;
        const char* error;  // exact, or a prefix ending in ": "
    };
    // Count errors put "argument" in the singular for 1 and the plural otherwise; type errors name
    // the 1-based argument; unparsable or non-array argument text gives "arguments: "; operation
    // names match case-sensitively.
    const Case cases[] = {
        {"Exists", "[1]", "Exists: expected 0 arguments, got 1"},
        {"Unlock", "[]", "Unlock: expected 1 argument, got 0"},
        {"Unlock", "[\"a\",\"b\"]", "Unlock: expected 1 argument, got 2"},
        {"Setup", "[\"e\",\"m\",\"\",\"\"]", "Setup: expected 5 arguments, got 4"},
        {"Save", "[\"\",\"n\"]", "Save: expected 6 arguments, got 2"},
        {"Copy", "[\"a\"]", "Copy: expected 2 arguments, got 1"},
        {"Copy", "[\"a\",\"yes\"]", "Copy: argument 2: "},
        {"Copy", "[1,true]", "Copy: argument 1: "},
        {"Setup", "[\"e\",\"m\",\"\",\"\",1]", "Setup: argument 5: "},
        {"Generate", "[\"24\"]", "Generate: argument 1: "},
        {"Generate", "[2.5]", "Generate: argument 1: "},
        {"Generate", "[1e30]", "Generate: argument 1: "},
        {"Get", "[[\"x\"]]", "Get: argument 1: "},
        {"Get", "[{}]", "Get: argument 1: "},
        {"Unlock", "[", "Unlock: arguments: "},
        {"Unlock", "{\"0\":\"pw\"}", "Unlock: arguments: "},
        {"Unlock", "\"pw\"", "Unlock: arguments: "},
        {"Nope", "[]", "unknown operation \"Nope\""},
        {"exists", "[]", "unknown operation \"exists\""},
    };
    for (const Case& c : cases) {
        std::string got = fails(c.op, c.args);
        std::string want = c.error;
        // A want ending in ": " is checked as a prefix and must be followed by some inner reason.
        if (want.size() >= 2 && want.substr(want.size() - 2) == ": ") {
            EXPECT_EQ(got.substr(0, want.size()), want) << c.op << " " << c.args;
            EXPECT_GT(got.size(), want.size()) << "no inner reason: " << got;
        } else {
            EXPECT_EQ(got, want) << c.op << " " << c.args;
        }
    }
}

TEST_F(BridgeTest, ResultsWithoutAVault) {
    EXPECT_EQ(ok("Exists", "[]"), "false");
    EXPECT_EQ(ok("Lock", "[]"), "null");
    EXPECT_EQ(ok("Generate", "[0]"), "\"\"");
    EXPECT_EQ(ok("Generate", "[-3]"), "\"\"");
    EXPECT_EQ(ok("Generate", "[null]"), "\"\"");  // null gives the zero value
    std::vector<std::string> generated;  // a bare string is no JSON document for the reader
    ASSERT_TRUE(json::decode("[" + ok("Generate", "[12]") + "]", generated).ok());
    ASSERT_EQ(generated.size(), 1u);
    EXPECT_EQ(generated[0].size(), 12u);
    EXPECT_EQ(ok("Copy", "[\"octo\",false]"), "null");
    EXPECT_EQ(vl::test::textOrError(clipboard_->text(Context::background())), "octo");
    for (const char* op : {"List", "Sync"}) EXPECT_EQ(fails(op, "[]"), "locked");
    EXPECT_EQ(fails("Get", "[\"x\"]"), "locked");
    // Unlock with no vault file fails, with whatever non-empty text comes back.
    EXPECT_EQ(fails("Unlock", "[\"pw\"]").empty(), false);
}

TEST_F(BridgeTest, ResultsWithAVault) {
    // The Setup arguments are email, master password, server, code and the join flag, the same as
    // App::Setup.
    EXPECT_EQ(ok("Setup", R"(["me@example.com","pw","","ignored",false])"), "null");
    EXPECT_EQ(ok("Exists", "[]"), "true");
    EXPECT_EQ(ok("List", "[]"), "[]");
    // Results are JSON, so Sync's text arrives quoted.
    EXPECT_EQ(ok("Sync", "[]"), "\"local-only vault\"");

    const std::string quotedId =
        ok("Save", R"(["","<b>&</b>","me","","https://x.test","line\nnext"])");
    ASSERT_TRUE(std::regex_match(quotedId, std::regex("\"[0-9a-f]{24}\""))) << quotedId;
    const std::string id = quotedId.substr(1, 24);

    // The time is the only part not known in advance: check its form, then
    // compare the whole text byte for byte.
    const std::string got = ok("Get", "[\"" + id + "\"]");
    std::smatch at;
    ASSERT_TRUE(
        std::regex_search(got, at, std::regex(R"re("at":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")re")));
    const std::string view = R"({"id":")" + id + R"(","n":1,"at":")" + at[1].str() +
                             R"(","name":"\u003cb\u003e\u0026\u003c/b\u003e","username":"me",)"
                             R"("url":"https://x.test","notes":"line\nnext"})";
    EXPECT_EQ(got, view);  // empty password: no member
    EXPECT_EQ(ok("List", "[]"), "[" + view + "]");
    // History of a single-revision entry is a one-element array holding the same view.
    EXPECT_EQ(ok("History", "[\"" + id + "\"]"), "[" + view + "]");

    ok("Save", "[\"" + id + R"(","<b>&</b>","me","pw","https://x.test","line\nnext"])");
    // Get by a 6-character id prefix returns revision 2, whose non-empty password sits between
    // username and url.
    const std::string second = ok("Get", "[\"" + id.substr(0, 6) + "\"]");
    EXPECT_NE(second.find(R"("username":"me","password":"pw","url":)"), std::string::npos)
        << second;
    // List leaves out the password member even when the password is set.
    EXPECT_EQ(ok("List", "[]").find("password"), std::string::npos);

    EXPECT_EQ(ok("Delete", "[\"" + id + "\"]"), "null");
    EXPECT_EQ(ok("List", "[]"), "[]");
    EXPECT_EQ(fails("Get", "[\"" + id + "\"]"), "no entry matches \"" + id + "\"");
    EXPECT_EQ(fails("Save", R"(["abc","n","","","",""])"), "no such entry \"abc\"");
    EXPECT_EQ(fails("Unlock", "[\"wrong\"]"),
              "decryption failed (wrong master password or corrupt data)");
}

TEST_F(BridgeTest, AFaultInsideAnOperationBecomesAnError) {
    // A length no string can hold makes the generator throw.
    EXPECT_EQ(fails("Generate", "[9223372036854775807]"), "Generate: internal fault");
    // Three generated characters plus the two quotes make at least five bytes, so the bridge still
    // answers after the fault.
    EXPECT_TRUE(ok("Generate", "[3]").size() >= 5u);  // and the bridge goes on
}

TEST(BridgeNames, EveryBoundOperationDispatches) {
    test::TempDir dir;
    test::ScopedEnv env("VL_VAULT", dir.file("vault.json"));
    AppOptions o;
    o.clipboard = std::make_shared<MemoryClipboard>();
    o.timer = std::make_shared<ManualTimer>();
    App app(std::move(o));
    for (std::string_view op : kBoundOperations) {
        // Seven arguments are more than any operation takes, so each bound name must reach its own
        // count check, which proves it dispatches.
        auto r = dispatch(app, op, "[1,2,3,4,5,6,7]");  // too many for every operation
        ASSERT_FALSE(r.ok());
        // The 11 characters after the name are ": expected ".
        EXPECT_EQ(r.error().text.substr(0, op.size() + 11), std::string(op) + ": expected ")
            << r.error().text;
    }
}

TEST(ViewJson, FieldsInOrderTimeCutToSeconds) {
    Entry e;
    e.ID = "0123456789abcdef01234567";
    e.N = 7;
    // The Time fields are seconds, nanoseconds and offset; the view cuts the nanoseconds off
    // rather than rounding.
    e.At = Time{1740816309, 900000000, 0};  // 2025-03-01T08:05:09.9Z
    e.item.Name = "Bank \"main\"";
    e.item.Username = "me";
    e.item.Password = "p\u2028w";
    e.item.URL = "";
    e.item.Notes = "";
    json::SecretWriter with;
    // The second argument of view() decides whether the password member is written.
    write(with, view(e, true));
    EXPECT_EQ(
        with.str().view(),
        R"({"id":"0123456789abcdef01234567","n":7,"at":"2025-03-01T08:05:09Z",)"
        R"("name":"Bank \"main\"","username":"me","password":"p\u2028w","url":"","notes":""})");
    json::SecretWriter without;
    write(without, view(e, false));
    EXPECT_EQ(without.str().view(),
              R"({"id":"0123456789abcdef01234567","n":7,"at":"2025-03-01T08:05:09Z",)"
              R"("name":"Bank \"main\"","username":"me","url":"","notes":""})");
    // An offset of 7200 seconds shows as +02:00, with the clock time moved forward two hours to
    // 10:05:09.
    e.At.offset = 2 * 3600;  // a time that carries another offset keeps it
    EXPECT_EQ(view(e, false).At, "2025-03-01T10:05:09+02:00");
}

TEST(PageRuntime, ReplyEnvelopes) {
    // replyOk embeds its JSON text as it stands; replyError quotes and escapes the message.
    EXPECT_EQ(replyOk("[]"), R"({"ok":[]})");
    EXPECT_EQ(replyOk("null"), R"({"ok":null})");
    EXPECT_EQ(replyError("no entry matches \"x\""), R"({"error":"no entry matches \"x\""})");
    const std::string script = pageRuntimeScript();
    // The page script must name every bound operation as a quoted string.
    for (std::string_view op : kBoundOperations) {
        EXPECT_NE(script.find("\"" + std::string(op) + "\""), std::string::npos) << op;
    }
}

}  // namespace
}  // namespace vl::desktop
