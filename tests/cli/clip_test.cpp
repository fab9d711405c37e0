// `vl clip` and its helper on a real X11 clipboard (the test runs under
// xvfb-run), read back by clip_reader. The wipe is checked by waiting for the
// helper's exit, never by sleeping: a helper exits right after its wipe.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_process.h"
#include "test_vault.h"
#include "vault/vault.h"

namespace vl {
namespace {

// Starts vl-clip with `args` and `text` on its standard input; returns its pid
// once it has answered "ok" (the clipboard is then set).
pid_t startHelper(std::vector<std::string> args, const std::string& text) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        std::vector<char*> argv{const_cast<char*>(VL_CLIP_HELPER)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(VL_CLIP_HELPER, argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    EXPECT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(in[1]);
    std::string answer;
    char c;
    while (::read(out[0], &c, 1) == 1) answer += c;
    close(out[0]);
    EXPECT_EQ(answer, "ok\n");
    return pid;
}

int waitFor(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string clipboard() {
    auto r = test::runProcess(VL_CLIP_READER, {}, {}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

class ClipTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string vault = dir.file("vault.json");

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        const KDF kdf = test::fastKDF();
        VaultResult v = Create(vault, "me@example.com", "master", "", &kdf);
        ASSERT_TRUE(v.ok());
        // Whole strings, not bare literals: GCC 12 at -O3 warns falsely
        // (-Wmaybe-uninitialized) when a short literal is assigned here.
        using namespace std::string_literals;
        Item mail;
        mail.Name = "Mail"s;
        mail.Username = "me"s;
        mail.Password = "hunter2"s;
        ASSERT_TRUE(v.vault->Put("", mail).ok());
    }
    test::ProcessResult vl(std::vector<std::string> args) {
        return test::runProcess(VL_BINARY, args, {{"VL_VAULT", vault}}, "master\n");
    }
};

TEST_F(ClipTest, CopiesTheFieldAndSaysWhenItClears) {
    struct Case {
        std::vector<std::string> args;
        std::string err, clipboard;
        int status;
    } cases[] = {
        {{"clip", "mail"},
         "copied the password of \"Mail\"; the clipboard will be cleared in 30 seconds unless "
         "something else is copied first\n",
         "secret\nhunter2",
         0},
        {{"clip", "MAIL", "--field", "username"},
         "copied the username of \"Mail\"; the clipboard will be cleared in 30 seconds unless "
         "something else is copied first\n",
         "plain\nme",
         0},
        // Failures leave the clipboard as it was.
        {{"clip", "mail", "--field", "url"}, "error: \"Mail\" has no url\n", "plain\nme", 1},
        {{"clip", "mial"},
         "error: no entry matches \"mial\"; did you mean \"Mail\"?\n",
         "plain\nme",
         1},
        {{"clip", "mail", "--field", "notes"},
         "error: --field must be password, username or url, not \"notes\"\n",
         "plain\nme",
         1},
    };
    for (const Case& c : cases) {
        auto r = vl(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(clipboard(), c.clipboard) << c.args[1];
    }
}

TEST_F(ClipTest, TheWipeClearsOnlyItsOwnText) {
    // Left alone, the text is gone after the wipe.
    pid_t a = startHelper({"--secret", "--seconds", "1"}, "first");
    EXPECT_EQ(clipboard(), "secret\nfirst");
    EXPECT_EQ(waitFor(a), 0);
    EXPECT_EQ(clipboard(), "plain\n");

    // Something else copied meanwhile stays; it goes with its own wipe.
    a = startHelper({"--secret", "--seconds", "1"}, "second");
    pid_t b = startHelper({"--seconds", "2"}, "other");
    EXPECT_EQ(waitFor(a), 0);
    EXPECT_EQ(clipboard(), "plain\nother");
    EXPECT_EQ(waitFor(b), 0);
    EXPECT_EQ(clipboard(), "plain\n");
}

}  // namespace
}  // namespace vl
