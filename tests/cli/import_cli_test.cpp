// Transcripts of `vl import`: from a file and from standard input, the counts
// line, and the error line with the counts reached.
#include <gtest/gtest.h>

#include <filesystem>

#include "run_process.h"
#include "test_vault.h"

namespace vl {
namespace {

// Runs `vl import` from files and from standard input against one vault, created with `vl init` in
// a subdirectory. The cases run in order on the same vault, so later counts depend on earlier
// imports. A later case that re-imports the first file skips all of its rows. The test then makes
// the lock unusable to check that rows read but not saved are reported. Finally it lists the vault
// to check which names landed.
class ImportCliTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string vault = dir.file("v/vault.json");

    // Input defaults to empty; each case supplies the master password itself when one is needed.
    test::ProcessResult vl(std::vector<std::string> args, const std::string& input = "") {
        return test::runProcess(VL_BINARY, args, {{"VL_VAULT", vault}}, input);
    }
    void SetUp() override {
        auto r = vl({"init", "--email", "me@example.com"}, "master\n");
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

TEST_F(ImportCliTest, Transcripts) {
    const std::string csv = dir.file("export.csv");
    // The row with no name is listed as shop.example. Nothing has no password and is skipped,
    // which gives "imported 2, skipped 1".
    test::spit(csv,
               "name,url,username,password,note\n"
               "Mail,https://mail.example,me,hunter2,\n"
               ",https://shop.example/cart,buyer,pw,\n"
               "Nothing,https://nothing.example,,,\n");
    const std::string broken = dir.file("broken.csv");
    test::spit(broken, "title,password\nA,1\nB,2\nC\"x,3\nD,4\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input, out, err;
        int status;
    } cases[] = {
        {"a file", {"import", csv}, "master\n", "imported 2, skipped 1\n", "", 0},
        {"the same file again", {"import", csv}, "master\n", "imported 0, skipped 3\n", "", 0},
        {"standard input",
         {"import", "-"},
         "master\ntitle,password\r\nPiped,pw\r\n",
         "imported 1, skipped 0\n",
         "",
         0},
        {"old Mac line ends (carriage returns only)",
         {"import", "-"},
         "master\ntitle,password\rOldMac,pw\rOldMac2,pw2\r",
         "imported 2, skipped 0\n",
         "",
         0},
        {"an error part-way",
         {"import", broken},
         "master\n",
         "imported 2, skipped 0\n",
         "error: parse error on line 4, column 2: bare \" in unquoted field\n",
         1},
        {"an unusable header",
         {"import", "-"},
         "master\nuser,pass\n",
         "imported 0, skipped 0\n",
         "error: unrecognised CSV header [\"user\" \"pass\"]: need a password column and a name "
         "or url column\n",
         1},
        {"empty input",
         {"import", "-"},
         "master\n",
         "imported 0, skipped 0\n",
         "error: reading CSV header: the input is empty\n",
         1},
        {"a missing file",
         {"import", dir.file("nope.csv")},
         "master\n",
         "",
         "error: " + dir.file("nope.csv") + ": no such file or directory\n",
         1},
        {"a directory",
         {"import", dir.path().string()},
         "master\n",
         "",
         "error: " + dir.path().string() + ": is a directory\n",
         1},
        {"a wrong master password",
         {"import", csv},
         "wrong\n",
         "",
         "error: decryption failed (wrong master password or corrupt data)\n",
         1},
        {"no file named", {"import"}, "", "", "", 2},
    };
    for (const auto& c : cases) {
        auto r = vl(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        // Status 2 prints usage text, which is not compared.
        if (c.status == 2) continue;  // usage text
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
    // The vault cannot be written: the rows were read, and none is saved.
    std::filesystem::remove(vault + ".lock");
    std::filesystem::create_directory(vault + ".lock");
    auto unsaved = vl({"import", "-"}, "master\ntitle,password\nLost,pw\n");
    EXPECT_EQ(unsaved.status, 1);
    EXPECT_EQ(unsaved.out, "");
    EXPECT_EQ(unsaved.err,
              "error: 1 row was read but not saved: lock " + vault + ".lock: is a directory\n");
    std::filesystem::remove(vault + ".lock");

    // The prefix test checks the import help, and the general help must list the command.
    EXPECT_EQ(vl({"import", "--help"}).out.rfind("usage: vl import FILE\n", 0), 0u);
    EXPECT_NE(vl({"--help"}).out.find("  import    "), std::string::npos);
    // Each successful case's rows are present. Nothing (no password), D (after the parse error)
    // and Lost (never saved) are absent.
    auto ls = vl({"ls"}, "master\n");
    for (const char* name :
         {"\tMail\t", "\tshop.example\t", "\tPiped\t", "\tA\t", "\tB\t", "\tOldMac2\t"})
        EXPECT_NE(ls.out.find(name), std::string::npos) << name << "\n" << ls.out;
    EXPECT_EQ(ls.out.find("\tNothing\t"), std::string::npos);
    EXPECT_EQ(ls.out.find("\tD\t"), std::string::npos);
    EXPECT_EQ(ls.out.find("\tLost\t"), std::string::npos);
}

}  // namespace
}  // namespace vl
