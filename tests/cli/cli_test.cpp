// Transcripts of `vl`: arguments, standard input, what it prints, exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "run_process.h"
#include "test_vault.h"

namespace vl {
namespace {

// Each test runs the real binary as a separate process and reads back its stdout, stderr and exit
// status.
class CliTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string vault = dir.file("v/vault.json");

    test::ProcessResult vl(std::vector<std::string> args, const std::string& input = "") {
        // VL_VAULT points the binary at this test's vault file; `input` is fed to its standard
        // input.
        return test::runProcess(VL_BINARY, args, {{"VL_VAULT", vault}}, input);
    }
    std::string addEntry(std::vector<std::string> flags, const std::string& input) {
        std::vector<std::string> args{"add"};
        args.insert(args.end(), flags.begin(), flags.end());
        auto r = vl(args, input);
        EXPECT_EQ(r.status, 0) << r.err;
        // The first line that add prints is the new entry's id.
        return r.out.substr(0, r.out.find('\n'));
    }
    void SetUp() override {
        // Every test starts from a vault with master password "master", so later calls send
        // "master\n" as their first input line.
        auto r = vl({"init", "--email", "me@example.com"}, "master\n");
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

TEST_F(CliTest, AddListShowEditRemoveRestore) {
    std::string id = addEntry({"--name", "Mail", "--user", "me", "--url", "https://mail.example"},
                              "master\nhunter2\n");
    ASSERT_EQ(id.size(), 24u);
    addEntry({"--name", "Bank", "--generate", "32"}, "master\n");

    auto ls = vl({"ls"}, "master\n");
    EXPECT_EQ(ls.status, 0);
    EXPECT_NE(ls.out.find(id + "\tMail\tme\thttps://mail.example\n"), std::string::npos);
    // Bank was added after Mail but must be listed first, so ls does not list in insertion order.
    EXPECT_LT(ls.out.find("\tBank\t"), ls.out.find("\tMail\t"));

    auto hidden = vl({"show", "mail"}, "master\n");
    EXPECT_EQ(hidden.out.find("hunter2"), std::string::npos);
    auto shown = vl({"show", "mail", "--reveal"}, "master\n");
    EXPECT_NE(shown.out.find("password: hunter2\n"), std::string::npos);
    auto bank = vl({"show", "Bank", "--reveal", "--json"}, "master\n");
    EXPECT_TRUE(std::regex_search(
        bank.out, std::regex("\"password\":\"([a-km-zA-HJ-NP-Z2-9!@#$%^*=+_-]|\\\\u0026){32}\"")))
        << bank.out;

    // A six-character id prefix selects the entry; --password takes no value here, and the new
    // password is read from the second input line.
    auto edit =
        vl({"edit", id.substr(0, 6), "--notes", "two\nlines", "--password"}, "master\nnew-pass\n");
    EXPECT_EQ(edit.status, 0) << edit.err;
    EXPECT_EQ(edit.out, id + " v2\n");
    auto after = vl({"show", id, "--reveal"}, "master\n");
    // Only the fields that were passed change; the username from revision 1 stays.
    EXPECT_NE(after.out.find("username: me\n"), std::string::npos);  // kept
    EXPECT_NE(after.out.find("password: new-pass\n"), std::string::npos);

    EXPECT_EQ(vl({"rm", "Mail"}, "master\n").status, 0);
    EXPECT_EQ(vl({"ls"}, "master\n").out.find("Mail"), std::string::npos);
    EXPECT_NE(vl({"trash"}, "master\n").out.find(id + "\tMail"), std::string::npos);
    auto hist = vl({"history", id, "--json"}, "master\n");
    EXPECT_TRUE(std::regex_search(hist.out, std::regex("^\\[\\{\"id\":\"" + id + "\",\"n\":1,")));
    EXPECT_EQ(hist.out.find("hunter2"), std::string::npos);  // no passwords without --reveal
    EXPECT_NE(vl({"history", id, "--reveal"}, "master\n").out.find("hunter2"), std::string::npos);
    // Add gave v1, edit v2 and rm the next revision, so restore reports v4.
    EXPECT_EQ(vl({"restore", "mail"}, "master\n").out, "restored " + id + " v4\n");
    EXPECT_EQ(vl({"ls", "--json"}, "master\n").status, 0);
}

TEST_F(CliTest, ErrorsAreOneLineAndExitOne) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string err;
        int status;
    } cases[] = {
        {{"ls"},
         "wrong\n",
         "error: decryption failed (wrong master password or corrupt data)\n",
         1},
        {{"show", "nothing"}, "master\n", "error: no entry matches \"nothing\"\n", 1},
        {{"history", "abc"}, "master\n", "error: no entry matches \"abc\"\n", 1},
        {{"restore", "x"}, "master\n", "error: no entry matches \"x\"\n", 1},
        {{"init", "--email", "a@b"}, "pw\n", "error: " + std::string() + "", 1},
        {{"ls"}, "", "error: no input for master password\n", 1},
        {{"gen", "0"}, "", "error: length must be a whole number from 1 to 999999, not 0\n", 1},
        {{"show"}, "", "", 2},
        {{"ls", "--bogus"}, "", "", 2},
        {{"frobnicate"}, "", "", 2},
    };
    for (const auto& c : cases) {
        auto r = vl(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        // Only status-1 cases check stderr; usage errors (missing argument, unknown flag, unknown
        // command) are checked by exit status alone.
        if (c.status == 1) {
            // A prefix test: the init case expects just "error: " because its message carries the
            // vault path, which is checked exactly below.
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
            // Exactly one newline, so the error is one line.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    auto exists = vl({"init", "--email", "a@b"}, "pw\n");
    EXPECT_EQ(exists.err, "error: " + vault + " already exists\n");
}

TEST_F(CliTest, HelpExplainsEveryCommand) {
    auto top = vl({"--help"});
    ASSERT_EQ(top.status, 0);
    // The commands are the lines "  NAME  summary" after "commands:", up to
    // the blank line: every one the overview lists must explain itself.
    std::vector<std::string> commands;
    std::istringstream lines(top.out);
    std::string line;
    // Skips everything up to and including the "commands:" line.
    while (std::getline(lines, line) && line != "commands:") {
    }
    while (std::getline(lines, line) && !line.empty()) {
        std::smatch m;
        // m[1] is the command name and m[2] its non-blank summary.
        ASSERT_TRUE(std::regex_match(line, m, std::regex("  ([a-z]+) +(\\S.*)"))) << line;
        commands.push_back(m[1]);
        auto one = vl({m[1], "--help"});
        EXPECT_EQ(one.status, 0) << m[1];
        // The usage names this command itself, not one it is a prefix of.
        EXPECT_TRUE(
            std::regex_search(one.out, std::regex("^usage: vl " + std::string(m[1]) + "[ \n]")))
            << one.out;
        // Help goes to stdout only; nothing is written to stderr.
        EXPECT_EQ(one.err, "") << m[1];
    }
    // If "commands:" were missing, the loops would see no commands and the test would pass with
    // nothing checked; requiring init rules that out.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "init"), commands.end()) << top.out;
}

TEST_F(CliTest, GeneratorUsesTheAlphabetOnly) {
    auto r = vl({"gen", "500"});
    ASSERT_EQ(r.status, 0);
    // 500 characters plus the trailing newline.
    ASSERT_EQ(r.out.size(), 501u);
    EXPECT_EQ(r.out.substr(0, 500).find_first_not_of(
                  "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*-_=+"),
              std::string::npos);
    // The default length is 24, plus the newline.
    EXPECT_EQ(vl({"gen"}).out.size(), 25u);
}

// Names, notes and the rest come from CSV files and other devices: on a
// terminal their control characters (C0, DEL, C1) show as escapes so they
// cannot retitle the window, clear the screen or fake lines; --json keeps
// them exact.
TEST_F(CliTest, ControlCharactersInEntriesAreEscapedOnTheTerminal) {
    // Mixes C0 characters (ESC, BEL), a C1 character in its two-byte UTF-8 form, and DEL.
    const std::string name =
        "\x1b]0;owned\x07Mail\xc2\x9b"
        "2J\x7f";
    const std::string user = "me\tyou\r\n";
    // Printable non-ASCII UTF-8 and a literal backslash must pass unchanged; only the newline is
    // escaped, as the tail check below shows.
    const std::string notes = "one\ntwo \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 C:\\x";
    std::string id = addEntry(
        {"--name", name, "--user", user, "--url", "https://a.example/\x1b[8m", "--notes", notes},
        "master\npass\x1b[0m\n");
    ASSERT_EQ(id.size(), 24u);
    const std::string safeName = "\\x1b]0;owned\\x07Mail\\u009b2J\\x7f";
    const std::string safeUser = "me\\tyou\\r\\n";
    const std::string safeURL = "https://a.example/\\x1b[8m";

    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"ls"}, id + "\t" + safeName + "\t" + safeUser + "\t" + safeURL + "\n"},
        {{"show", id, "--reveal"},
         "id:       " + id + "\nrevision: 1\n"},  // the time line is checked below
        {{"history", id, "--reveal"}, "1\t"},
    };
    for (const auto& c : cases) {
        auto r = vl(c.args, "master\n");
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << c.args[0] << ": " << r.out;
        // Newline and tab are the only control bytes allowed to remain in the output.
        bool control = std::any_of(r.out.begin(), r.out.end(), [](char ch) {
            auto u = static_cast<unsigned char>(ch);
            return (u < 0x20 && ch != '\n' && ch != '\t') || u == 0x7f;
        });
        EXPECT_FALSE(control || r.out.find("\xc2\x9b") != std::string::npos)
            << c.args[0] << ": " << r.out;
    }

    auto show = vl({"show", id, "--reveal"}, "master\n");
    const std::string tail = "name:     " + safeName + "\nusername: " + safeUser +
                             "\npassword: pass\\x1b[0m\nurl:      " + safeURL +
                             "\nnotes:    one\\ntwo \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 C:\\x\n";
    ASSERT_GE(show.out.size(), tail.size());
    EXPECT_EQ(show.out.substr(show.out.size() - tail.size()), tail);

    auto hist = vl({"history", id, "--reveal"}, "master\n");
    const std::string histTail =
        "\tsaved\t" + safeName + "\t" + safeUser + "\t" + safeURL + "\tpass\\x1b[0m\n";
    ASSERT_GE(hist.out.size(), histTail.size());
    EXPECT_EQ(hist.out.substr(hist.out.size() - histTail.size()), histTail);

    // --json stays exact: the escapes are JSON's own.
    auto json = vl({"show", id, "--json"}, "master\n");
    EXPECT_NE(json.out.find("\"name\":\"\\u001b]0;owned\\u0007Mail\xc2\x9b"
                            "2J\x7f\""),
              std::string::npos)
        << json.out;

    // An error line carries a text from outside (here the vault path) escaped.
    test::TempDir other;
    // The vault path itself contains an ESC sequence; the first init succeeds, and the second must
    // fail with that path escaped in its message.
    const std::string odd = other.file("a\x1b[2Jb.json");
    auto env = std::map<std::string, std::string>{{"VL_VAULT", odd}};
    ASSERT_EQ(test::runProcess(VL_BINARY, {"init", "--email", "a@b"}, env, "pw\n").status, 0);
    auto again = test::runProcess(VL_BINARY, {"init", "--email", "a@b"}, env, "pw\n");
    EXPECT_EQ(again.err, "error: " + other.file("a\\x1b[2Jb.json") + " already exists\n");
}

}  // namespace
}  // namespace vl
