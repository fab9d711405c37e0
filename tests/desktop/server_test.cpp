// App against a real vl-server on loopback: a new account, the on-demand and
// the quiet synchronisation, and joining from a second device.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "app.h"
#include "fixtures.h"

extern char** environ;

namespace vl::desktop {
namespace {

constexpr const char* kMaster = "correct horse battery staple";

// vl-server on 127.0.0.1 with a port of its choosing and open registration.
class ServerProcess {
  public:
    explicit ServerProcess(const std::string& dataDir) {
        const char* bin = std::getenv("VL_SERVER_BIN");
        if (bin == nullptr || *bin == '\0') return;
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<std::string> args = {bin,      "--listen", "127.0.0.1:0",
                                         "--data", dataDir,    "--open-registration"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, bin, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[256] = {};
        if (pid_ > 0 && std::fgets(line, sizeof line, f) != nullptr) {
            std::string text(line);
            const std::string prefix = "listening on ";
            if (text.rfind(prefix, 0) == 0) {
                address_ = "http://" + text.substr(prefix.size());
                while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r'))
                    address_.pop_back();
            }
        }
        std::fclose(f);
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

  private:
    pid_t pid_ = -1;
    std::string address_;
};

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("VL_SERVER_BIN") == nullptr) GTEST_SKIP() << "VL_SERVER_BIN not set";
        server_ = std::make_unique<ServerProcess>(dir_.file("server"));
        ASSERT_FALSE(server_->address().empty()) << "vl-server did not start";
    }

    std::unique_ptr<App> makeApp() {
        AppOptions o;
        o.clipboard = std::make_shared<MemoryClipboard>();
        o.timer = std::make_shared<ManualTimer>();
        o.kdf = test::fastKDF();
        return std::make_unique<App>(std::move(o));
    }

    test::TempDir dir_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(ServerTest, NewAccountSyncsAndASecondDeviceJoins) {
    {
        test::ScopedEnv env("VL_VAULT", dir_.file("first.json"));
        auto app = makeApp();
        Status setup = app->Setup("me@example.com", kMaster, server_->address(), "", false);
        ASSERT_TRUE(setup.ok()) << setup.error().text;
        auto report = app->Sync();
        ASSERT_TRUE(report.ok()) << report.error().text;
        EXPECT_EQ(*report, "pushed 0, pulled 0");

        // The quiet synchronisation after Save pushes the revision at once.
        ASSERT_TRUE(app->Save("", "Mail", "me", "pw", "", "").ok());
        EXPECT_EQ(*app->Sync(), "pushed 0, pulled 0");
    }
    test::ScopedEnv env("VL_VAULT", dir_.file("second.json"));
    auto second = makeApp();
    Status joined = second->Setup("me@example.com", kMaster, server_->address(), "unused", true);
    ASSERT_TRUE(joined.ok()) << joined.error().text;
    auto got = second->Get("mail");
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(got->Password, "pw");

    ASSERT_TRUE(second->Delete("mail").ok());  // and back the other way
    test::ScopedEnv first("VL_VAULT", dir_.file("first.json"));
    auto again = makeApp();
    ASSERT_TRUE(again->Unlock(kMaster).ok());
    EXPECT_EQ(*again->Sync(), "pushed 0, pulled 1");
    EXPECT_TRUE(again->List()->empty());
}

TEST_F(ServerTest, WrongPasswordOnJoinFailsAndLeavesNoVault) {
    {
        test::ScopedEnv env("VL_VAULT", dir_.file("first.json"));
        ASSERT_TRUE(
            makeApp()->Setup("me@example.com", kMaster, server_->address(), "", false).ok());
    }
    test::ScopedEnv env("VL_VAULT", dir_.file("second.json"));
    auto app = makeApp();
    Status joined = app->Setup("me@example.com", "wrong", server_->address(), "", true);
    ASSERT_FALSE(joined.ok());
    EXPECT_EQ(app->List().error().text, "locked");
}

}  // namespace
}  // namespace vl::desktop
