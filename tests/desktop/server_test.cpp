// App against a real vl-server on loopback: a new account, the on-demand and
// the quiet synchronisation, and joining from a second device.
#include <gtest/gtest.h>

#include <memory>

#include "app.h"
#include "fixtures.h"
#include "result_checks.h"
#include "server_process.h"

namespace vl::desktop {
namespace {

constexpr const char* kMaster = "correct horse battery staple";

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skips rather than fails when no server binary is configured; the server is given a path
        // inside the test's temporary folder.
        if (!vl::test::haveServer()) GTEST_SKIP() << "VL_SERVER_BIN not set";
        server_ = std::make_unique<vl::test::ServerProcess>(dir_.file("server"),
                                                            vl::test::openServerFlags());
    }

    // Each App gets an in-memory clipboard, a timer driven by hand and the suite's cheap key
    // derivation, so Setup and Unlock stay fast.
    std::unique_ptr<App> makeApp() {
        AppOptions o;
        o.clipboard = std::make_shared<MemoryClipboard>();
        o.timer = std::make_shared<ManualTimer>();
        o.kdf = test::fastKDF();
        return std::make_unique<App>(std::move(o));
    }

    // Declared before server_, so the folder is destroyed after the server process, members being
    // destroyed in reverse order.
    test::TempDir dir_;
    std::unique_ptr<vl::test::ServerProcess> server_;
};

TEST_F(ServerTest, NewAccountSyncsAndASecondDeviceJoins) {
    {
        // VL_VAULT picks the App's vault file. At the end of this scope the first device's App
        // goes first, then the variable is restored.
        test::ScopedEnv env("VL_VAULT", dir_.file("first.json"));
        auto app = makeApp();
        Status setup = app->Setup("me@example.com", kMaster, server_->base(), "", false);
        ASSERT_TRUE(setup.ok()) << setup.error().text;
        auto report = app->Sync();
        ASSERT_TRUE(report.ok()) << report.error().text;
        // A fresh account has nothing to exchange yet.
        EXPECT_EQ(*report, "pushed 0, pulled 0");

        // The quiet synchronisation after Save pushes the revision at once.
        ASSERT_TRUE(app->Save("", "Mail", "me", "pw", "", "").ok());
        // Still nothing pushed: the quiet synchronisation after Save already sent the entry, so
        // this on-demand Sync finds nothing new.
        EXPECT_EQ(vl::test::textOrError(app->Sync()), "pushed 0, pulled 0");
    }
    test::ScopedEnv env("VL_VAULT", dir_.file("second.json"));
    auto second = makeApp();
    // The last argument true joins the existing account. The entry saved as "Mail" is then
    // reachable as "mail".
    Status joined = second->Setup("me@example.com", kMaster, server_->base(), "unused", true);
    ASSERT_TRUE(joined.ok()) << joined.error().text;
    auto got = second->Get("mail");
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(got->Password, "pw");

    ASSERT_TRUE(second->Delete("mail").ok());  // and back the other way
    // The second device's override and App are still alive; this one stacks on top and points a
    // third App at the first device's file.
    test::ScopedEnv first("VL_VAULT", dir_.file("first.json"));
    auto again = makeApp();
    ASSERT_TRUE(again->Unlock(kMaster).ok());
    // The second device's deletion arrives as one pulled revision, after which the list is empty.
    EXPECT_EQ(vl::test::textOrError(again->Sync()), "pushed 0, pulled 1");
    VL_ASSERT_OK(list, again->List());
    EXPECT_TRUE(list.empty());
}

TEST_F(ServerTest, WrongPasswordOnJoinFailsAndLeavesNoVault) {
    {
        test::ScopedEnv env("VL_VAULT", dir_.file("first.json"));
        ASSERT_TRUE(makeApp()->Setup("me@example.com", kMaster, server_->base(), "", false).ok());
    }
    test::ScopedEnv env("VL_VAULT", dir_.file("second.json"));
    auto app = makeApp();
    Status joined = app->Setup("me@example.com", "wrong", server_->base(), "", true);
    ASSERT_FALSE(joined.ok());
    // A failed join leaves the App locked rather than holding a half-made vault.
    EXPECT_EQ(vl::test::errorText(app->List()), "locked");
}

}  // namespace
}  // namespace vl::desktop
