// `vl init --server`, `join`, `sync`, `passwd` and `login` as transcripts:
// arguments, standard input, expected output and exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/devices.h"
#include "sync/wire.h"

extern char** environ;

namespace vl::test {
namespace {

struct Transcript {
    int status = -1;
    std::string out, err;
};

class CliE2E : public Devices {
  protected:
    void SetUp() override {
#ifndef VL_CLI_BIN
        GTEST_SKIP() << "built without vl";
#endif
        Devices::SetUp();
    }

    // Runs vl with the vault at dir/<vault>, `input` as standard input and
    // `extraEnv` ("NAME=value") added to the environment.
    Transcript vl(const std::string& vault, std::vector<std::string> args, const std::string& input,
                  const std::vector<std::string>& extraEnv = {}) {
#ifdef VL_CLI_BIN
        std::string in = dir.file("stdin"), out = dir.file("stdout"), errf = dir.file("stderr");
        spit(in, input);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> env = {"VL_VAULT=" + dir.file(vault), "HOME=" + dir.file("")};
        for (char** e = environ; *e; ++e) {
            std::string_view kv(*e);
            if (!kv.starts_with("VL_VAULT=") && !kv.starts_with("HOME=")) env.emplace_back(kv);
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        args.insert(args.begin(), VL_CLI_BIN);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        Transcript r;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
            int st = 0;
            waitpid(pid, &st, 0);
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        r.out = slurp(out);
        r.err = slurp(errf);
        return r;
#else
        (void)vault, (void)args, (void)input, (void)extraEnv;
        return {};
#endif
    }
};

TEST_F(CliE2E, InitJoinSyncPasswdLogin) {
    const std::string pw = "first master password", pw2 = "second master password";
    std::string url = server->base();

    Transcript init = vl(
        "a.json", {"init", "--email", "bob@example.com", "--server", url, "--code", ""}, pw + "\n");
    ASSERT_EQ(init.status, 0) << init.err;

    Transcript join =
        vl("b.json", {"join", "--server", url, "--email", "BOB@example.com"}, pw + "\n");
    ASSERT_EQ(join.status, 0) << join.err;
    EXPECT_EQ(join.out, "joined bob@example.com at " + url + " in " + dir.file("b.json") + "\n");
    Transcript again =
        vl("b.json", {"join", "--server", url, "--email", "bob@example.com"}, pw + "\n");
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "error: " + dir.file("b.json") + " already exists\n");

    {
        auto a = Open(dir.file("a.json"), pw);
        ASSERT_TRUE(a.ok());
        put(**a, "", item("mail", "", "s3cret"));
    }
    Transcript syncA = vl("a.json", {"sync"}, pw + "\n");
    EXPECT_EQ(syncA.status, 0) << syncA.err;
    EXPECT_EQ(syncA.out, "pushed 1, pulled 0\n");
    Transcript syncB = vl("b.json", {"sync"}, pw + "\n");
    EXPECT_EQ(syncB.status, 0) << syncB.err;
    EXPECT_EQ(syncB.out, "pushed 0, pulled 1\n");

    // The master password changes on A; B's next sync is refused with the hint.
    Transcript passwd = vl("a.json", {"passwd"}, pw + "\n" + pw2 + "\n");
    ASSERT_EQ(passwd.status, 0) << passwd.err;
    EXPECT_FALSE(Open(dir.file("a.json"), pw).ok());
    EXPECT_TRUE(Open(dir.file("a.json"), pw2).ok());
    std::string unpushed;
    {
        auto b = Open(dir.file("b.json"), pw);
        ASSERT_TRUE(b.ok());
        unpushed = put(**b, "", item("edited on B meanwhile"));
    }
    Transcript refused = vl("b.json", {"sync"}, pw + "\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.starts_with("error: POST " + url + "/v1/login: 401"));
    EXPECT_TRUE(refused.err.ends_with(std::string(kReloginHint) + "\n")) << refused.err;

    Transcript wrongLogin = vl("b.json", {"login"}, pw + "\n");
    EXPECT_EQ(wrongLogin.status, 1);
    Transcript login = vl("b.json", {"login"}, pw2 + "\n");
    ASSERT_EQ(login.status, 0) << login.err;
    EXPECT_FALSE(Open(dir.file("b.json"), pw).ok());
    Transcript syncB2 = vl("b.json", {"sync"}, pw2 + "\n");
    EXPECT_EQ(syncB2.status, 0) << syncB2.err;
    EXPECT_EQ(syncB2.out, "pushed 1, pulled 0\n");
    Transcript syncA2 = vl("a.json", {"sync"}, pw2 + "\n");
    EXPECT_EQ(syncA2.out, "pushed 0, pulled 1\n");
    auto a = Open(dir.file("a.json"), pw2);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(current(**a, unpushed), item("edited on B meanwhile"));
}

// libcurl is opened only when a command talks to the server: without a
// usable one, local commands work and the others say why they cannot.
TEST_F(CliE2E, WithoutAUsableLibcurlOnlyServerCommandsFail) {
    const std::string pw = "first master password";
    const std::vector<std::string> notCurl = {std::string("LD_LIBRARY_PATH=") + VL_NOT_CURL_DIR};
    Transcript init =
        vl("a.json", {"init", "--email", "bob@example.com"}, pw + "\n" + pw + "\n", notCurl);
    ASSERT_EQ(init.status, 0) << init.err;
    Transcript ls = vl("a.json", {"ls"}, pw + "\n", notCurl);
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.out, "");

    Transcript join =
        vl("b.json", {"join", "--server", server->base(), "--email", "bob@example.com"}, pw + "\n",
           notCurl);
    EXPECT_EQ(join.status, 1);
    EXPECT_EQ(join.err, "error: libcurl is too old: it lacks curl_global_init_mem\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.json")));
}

TEST_F(CliE2E, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"join", "--email", "x@example.com"}, 1, "error: --server is required\n"},
        {{"join", "--server", server->base()}, 1, "error: --email is required\n"},
        {{"sync", "extra"}, 2, ""},
    };
    for (const auto& c : cases) {
        Transcript r = vl("v.json", c.args, "pw\n");
        EXPECT_EQ(r.status, c.status) << c.args[0];
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
    }
    Transcript local = vl("none.json", {"login"}, "pw\n");
    EXPECT_EQ(local.status, 1);
}

}  // namespace
}  // namespace vl::test
