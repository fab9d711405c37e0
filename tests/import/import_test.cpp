// Vault::ImportCSV: the exports of common managers, header matching, the
// skipping rules, bad input, and what reaches the vault file (once per run).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <tuple>

#include "generated_input.h"
#include "result_checks.h"
#include "test_vault.h"
#include "vault/file_io.h"
#include "vault/import.h"
#include "vault/vault.h"

namespace vl {
namespace {

// name, username, password, url, notes
using Row = std::tuple<std::string, std::string, std::string, std::string, std::string>;
using Rows = std::vector<Row>;

Rows rowsOf(const std::vector<Entry>& entries) {
    Rows out;
    for (const Entry& e : entries)
        out.emplace_back(e.item.Name, e.item.Username, std::string(e.item.Password.view()),
                         e.item.URL, std::string(e.item.Notes.view()));
    std::sort(out.begin(), out.end());
    return out;
}

Rows sorted(Rows r) {
    std::sort(r.begin(), r.end());
    return r;
}

// Counts renames (one per vault write) and can fail them.
class CountingOps final : public FileOps {
  public:
    int renames = 0;
    bool failRename = false;
    int open(const char* p, int f, mode_t m) override { return ::open(p, f, m); }
    ssize_t write(int fd, const void* b, std::size_t n) override { return ::write(fd, b, n); }
    int fsync(int fd) override { return ::fsync(fd); }
    int close(int fd) override { return ::close(fd); }
    int rename(const char* a, const char* b) override {
        ++renames;
        if (failRename) {
            errno = EIO;
            return -1;
        }
        return ::rename(a, b);
    }
    int mkdir(const char* p, mode_t m) override { return ::mkdir(p, m); }
};

class ImportTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string path = dir.file("vault.json");
    KDF kdf = test::fastKDF();
    VaultPtr v = Create(path, "me@example.com", "master", "", &kdf).vault;
    CountingOps ops;

    void SetUp() override { setFileOpsForTesting(&ops); }
    void TearDown() override { setFileOpsForTesting(nullptr); }

    ImportCounts importText(const std::string& text) {
        std::istringstream in(text);
        return ImportCSV(*v, in);
    }
    // The live entries as a fresh open of the vault file sees them.
    Rows onDisk() {
        auto reopened = Open(path, "master");
        EXPECT_TRUE(reopened.ok());
        if (!reopened.ok()) return {};
        auto list = (*reopened)->List();
        EXPECT_TRUE(list.ok());
        return list.ok() ? rowsOf(*list) : Rows{};
    }
    void put(const Row& r, bool deleted = false) {
        Item it;
        std::tie(it.Name, it.Username, it.Password, it.URL, it.Notes) = r;
        it.Deleted = deleted;
        ASSERT_TRUE(v->Put("", it).ok());
    }
};

TEST_F(ImportTest, ExportsOfCommonManagersImport) {
    struct Case {
        const char* file;
        int imported, skipped;
        Rows want;
    } cases[] = {
        {"keepassxc.csv",
         2,
         0,
         {{"Mail", "me@example.com", "pa,ss\"word", "https://mail.example.com/",
           "first line\nsecond line"},
          {"Bank", "jo", "s3cret ", "https://bank.example:8443/login", ""}}},
        {"chrome.csv",
         2,
         1,
         {{"forum.example.org", "jo", "hunter2", "https://forum.example.org/login", ""},
          {"shop.example.net", "buyer", "pw1", "https://shop.example.net/cart",
           "remember the voucher"}}},
        {"firefox.csv",
         2,
         0,
         {{"accounts.example.com", "ann", "pw-a", "https://accounts.example.com", ""},
          {"192.168.1.1:8080", "admin", "router", "http://192.168.1.1:8080", ""}}},
        {"bitwarden.csv",
         3,
         0,
         {{"Chat", "chatter", "c-pass", "https://chat.example.com", ""},
          {"Wifi at home", "", "", "", "network: home\npassphrase: correct horse"},
          {"VPN", "worker", "v-pass", "vpn.example.com", ""}}},
        {"lastpass.csv",
         1,
         1,  // its notes column is "extra", which is not recognised
         {{"Example", "lp-user", "lp-pass", "https://www.example.com/login", ""}}},
        {"1password.csv",
         1,
         0,
         {{"Cloud", "op-user", "op-pass", "https://cloud.example.com", "multi\r\nline"}}},
        {"dashlane.csv",
         1,
         0,
         {{"Streaming", "dash@example.com", "d-pass", "https://stream.example.tv", ""}}},
        {"generic.csv",
         2,
         1,
         {{"Long", "longuser", "longpass", "https://long.example", ""},
          {"OnlyLogin", "someone", "", "", ""}}},
    };
    for (const auto& c : cases) {
        test::TempDir d;
        std::string p = d.file("vault.json");
        VaultPtr fresh = Create(p, "me@example.com", "master", "", &kdf).vault;
        std::ifstream in(std::string(VL_IMPORT_DATA) + "/" + c.file, std::ios::binary);
        ASSERT_TRUE(in) << c.file;
        ImportCounts got = ImportCSV(*fresh, in);
        EXPECT_FALSE(got.error) << c.file << ": " << got.error->text;
        EXPECT_EQ(got.imported, c.imported) << c.file;
        EXPECT_EQ(got.skipped, c.skipped) << c.file;
        auto reopened = Open(p, "master");
        ASSERT_TRUE(reopened.ok()) << c.file;
        VL_ASSERT_OK(list, (*reopened)->List());
        EXPECT_EQ(rowsOf(list), sorted(c.want)) << c.file;
        // Every imported row is a new entry at revision 1.
        for (const Version& ver : (*reopened)->file().Versions) EXPECT_EQ(ver.N, 1) << c.file;
    }
}

TEST_F(ImportTest, HeaderCellsAreMatchedByTheAliasTable) {
    struct Case {
        const char* what;
        std::string csv;
        Rows want;
    } cases[] = {
        {"any case, surrounding spaces",
         " Title ,LOGIN_URI,\tLogin_Username , login_PASSWORD\nT,https://u.example,user,pw\n",
         {{"T", "user", "pw", "https://u.example", ""}}},
        {"byte-order mark before name",
         "\xEF\xBB\xBFname,password\nN,pw\n",
         {{"N", "", "pw", "", ""}}},
        {"unicode spaces and case",
         "\xC2\xA0NAME\xE2\x80\x83,Pass\xC2\xADword,PASSWORD\nN,x,pw\n",
         {{"N", "", "pw", "", ""}}},
        {"url without name",
         "url,password\nhttps://a.example/x,pw1\nplain text,pw2\n,pw3\n",
         {{"a.example", "", "pw1", "https://a.example/x", ""},
          {"plain text", "", "pw2", "plain text", ""},
          {"(unnamed)", "", "pw3", "", ""}}},
        {"first of two password columns",
         "name,password,Password\nN,first,second\n",
         {{"N", "", "first", "", ""}}},
        {"note and notes: the first",
         "name,password,notes,note\nN,pw,A,B\n",
         {{"N", "", "pw", "", "A"}}},
        {"website and login",
         "website,login,password\nhttps://w.example,me,pw\n",
         {{"w.example", "me", "pw", "https://w.example", ""}}},
    };
    for (const auto& c : cases) {
        test::TempDir d;
        std::string p = d.file("vault.json");
        VaultPtr fresh = Create(p, "me@example.com", "master", "", &kdf).vault;
        std::istringstream in(c.csv);
        ImportCounts got = ImportCSV(*fresh, in);
        EXPECT_FALSE(got.error) << c.what << ": " << got.error->text;
        VL_ASSERT_OK(list, fresh->List());
        EXPECT_EQ(rowsOf(list), sorted(c.want)) << c.what;
    }
}

TEST_F(ImportTest, SkipsRowsWithoutSecretsAndRowsAlreadyThere) {
    put({"Live", "u", "pw", "https://live.example", ""});
    put({"Binned", "u", "pw", "", ""}, false);
    {
        // Move "Binned" to the trash.
        auto e = v->Find("Binned");
        ASSERT_TRUE(e.ok());
        Item tomb;
        tomb.Name = "Binned";
        tomb.Deleted = true;
        ASSERT_TRUE(v->Put(e->ID, tomb).ok());
    }
    ImportCounts got = importText(
        "name,username,password,url,notes\n"
        "Spaces,,   ,,\n"                  // a password of three spaces is a password
        "Blank user,   ,,,\n"              // a username of spaces is no username
        "Only url,,,https://x.example,\n"  // name and URL only
        "Twice,u,pw,,\n"
        "Twice,u,pw,,\n"
        " Twice ,u,pw,,\n"  // the same once trimmed
        "Live,u,pw,https://live.example,\n"
        "Binned,u,pw,,\n"
        "Note,, ,, just a note \n");
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.imported, 4);
    EXPECT_EQ(got.skipped, 5);
    EXPECT_EQ(onDisk(), sorted({{"Spaces", "", "   ", "", ""},
                                {"Twice", "u", "pw", "", ""},
                                {"Live", "u", "pw", "https://live.example", ""},
                                {"Binned", "u", "pw", "", ""},
                                {"Note", "", " ", "", "just a note"}}));
}

TEST_F(ImportTest, BadInputGivesAClearErrorAndLosesNothing) {
    const std::string header = "name,username,password\n";
    struct Case {
        const char* what;
        std::string csv;
        int imported, skipped;
        std::string error;
        Rows onDisk;
    } cases[] = {
        {"empty file", "", 0, 0, "reading CSV header: the input is empty", {}},
        {"blank lines only", "\r\n\n", 0, 0, "reading CSV header: the input is empty", {}},
        {"no password column",
         "name,user,pass\nN,u,p\n",
         0,
         0,
         "unrecognised CSV header [\"name\" \"user\" \"pass\"]: need a password column and a "
         "name or url column",
         {}},
        {"no name or url column",
         "\xEF\xBB\xBFusername,password\n",
         0,
         0,
         "unrecognised CSV header [\"\\ufeffusername\" \"password\"]: need a password column "
         "and a name or url column",
         {}},
        {"stray quote on row 3 of 5",
         header + "A,a,1\nB,b,2\nC,c\"x,3\nD,d,4\nE,e,5\n",
         2,
         0,
         "parse error on line 4, column 4: bare \" in unquoted field",
         {{"A", "a", "1", "", ""}, {"B", "b", "2", "", ""}}},
        {"quote left open",
         header + "A,a,1\nB,\"b,2\n",
         1,
         0,
         "parse error on line 3, column 3: quoted field not closed at the end of the input",
         {{"A", "a", "1", "", ""}}},
        {"invalid UTF-8 in a cell",
         header + "A,a,1\nB,b,caf\xE9\n",
         1,
         0,
         "record on line 3: invalid UTF-8 in column 3",
         {{"A", "a", "1", "", ""}}},
        {"invalid UTF-8 in an ignored column",
         "name,password,extra\nA,1,\xFF\n",
         1,
         0,
         "",
         {{"A", "", "1", "", ""}}},
        {"not CSV: JSON",
         "{\"name\": \"x\", \"password\": \"y\"}\n",
         0,
         0,
         "reading CSV header: parse error on line 1, column 2: bare \" in unquoted field",
         {}},
        {"not CSV: binary",
         std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
         0,
         0,
         "unrecognised CSV header [\"\\x89PNG\"]: need a password column and a name or url "
         "column",
         {}},
        {"header too long to be one",
         std::string(70000, 'h') + "\n",
         0,
         0,
         "reading CSV header: parse error on line 1: record longer than 65536 bytes",
         {}},
    };
    for (const auto& c : cases) {
        test::TempDir d;
        std::string p = d.file("vault.json");
        VaultPtr fresh = Create(p, "me@example.com", "master", "", &kdf).vault;
        const std::string before = test::slurp(p);
        std::istringstream in(c.csv);
        ImportCounts got = ImportCSV(*fresh, in);
        EXPECT_EQ(got.error ? got.error->text : "", c.error) << c.what;
        EXPECT_EQ(got.imported, c.imported) << c.what;
        EXPECT_EQ(got.skipped, c.skipped) << c.what;
        auto reopened = Open(p, "master");
        ASSERT_TRUE(reopened.ok()) << c.what;
        VL_ASSERT_OK(list, (*reopened)->List());
        EXPECT_EQ(rowsOf(list), sorted(c.onDisk)) << c.what;
        if (c.imported == 0) {
            EXPECT_EQ(test::slurp(p), before) << c.what;
        }
    }
}

TEST_F(ImportTest, AHugeCellStopsTheImportAndKeepsTheRowsBefore) {
    test::GeneratedInput source("name,password,notes\nA,1,fine\nB,2,\"", 'x', 50u << 20, "\"\n");
    std::istream in(&source);
    ImportCounts got = ImportCSV(*v, in);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->text, "parse error on line 3: record longer than 1048576 bytes");
    EXPECT_EQ(got.imported, 1);
    EXPECT_EQ(onDisk(), (Rows{{"A", "", "1", "", "fine"}}));
}

TEST_F(ImportTest, WritesTheVaultOncePerRun) {
    std::string csv = "name,password\n";
    for (int i = 0; i < 50; ++i) csv += "row" + std::to_string(i) + ",pw\n";
    ops.renames = 0;
    EXPECT_EQ(importText(csv).imported, 50);
    EXPECT_EQ(ops.renames, 1);
    // A second run finds every row there already, and writes nothing.
    ImportCounts again = importText(csv);
    EXPECT_EQ(again.imported, 0);
    EXPECT_EQ(again.skipped, 50);
    EXPECT_EQ(ops.renames, 1);
    // A stop part-way writes once as well.
    ImportCounts stopped = importText("name,password\nnew,pw\nbad\"row,pw\n");
    EXPECT_EQ(stopped.imported, 1);
    EXPECT_TRUE(stopped.error);
    EXPECT_EQ(ops.renames, 2);
    EXPECT_EQ(onDisk().size(), 51u);
}

TEST_F(ImportTest, ARunAfterAnInterruptedOneSkipsWhatIsStored) {
    std::string firstHalf = "title,login_uri,login_username,login_password\n", rest;
    for (int i = 0; i < 10; ++i)
        (i < 5 ? firstHalf : rest) +=
            "Site " + std::to_string(i) + ",https://s" + std::to_string(i) + ".example,me,pw\n";
    ASSERT_EQ(importText(firstHalf).imported, 5);
    // The same export, run in full on a fresh open of the file.
    auto reopened = Open(path, "master");
    ASSERT_TRUE(reopened.ok());
    std::istringstream in(firstHalf + rest);
    ImportCounts got = ImportCSV(**reopened, in);
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.imported, 5);
    EXPECT_EQ(got.skipped, 5);
    EXPECT_EQ(onDisk().size(), 10u);
}

TEST_F(ImportTest, AFailedWriteIsReportedWithTheCountsAndTheRowsStayInMemory) {
    put({"Existing", "", "pw", "", ""});
    const std::string before = test::slurp(path);
    ops.failRename = true;
    ImportCounts got = importText("name,password\nA,1\nB,2\nA,1\n");
    ops.failRename = false;
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->text.rfind("rename ", 0), 0u) << got.error->text;
    EXPECT_NE(got.error->text.find("input/output error"), std::string::npos);
    EXPECT_EQ(got.imported, 2);
    EXPECT_EQ(got.skipped, 1);
    EXPECT_EQ(test::slurp(path), before);
    // The next successful save writes the rows out.
    ASSERT_TRUE(v->Save().ok());
    EXPECT_EQ(onDisk().size(), 3u);
}

TEST_F(ImportTest, AWriteFailureAtAStopOutranksTheParseError) {
    ops.failRename = true;
    ImportCounts got = importText("name,password\nA,1\n\"B,2\n");
    ops.failRename = false;
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->text.rfind("rename ", 0), 0u) << got.error->text;
    EXPECT_EQ(got.imported, 1);
}

TEST_F(ImportTest, AFailingListingStopsBeforeAnyRow) {
    put({"Mail", "", "pw", "", ""});
    // Damage the newest revision.
    v = test::reopenEdited(*v, "master", [](File& f) { f.Versions.back().Blob.back() ^= 1; });
    ImportCounts got = importText("name,password\nA,1\n");
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->text, "decryption failed (wrong master password or corrupt data)");
    EXPECT_EQ(got.imported, 0);
    EXPECT_EQ(got.skipped, 0);
    EXPECT_EQ(v->file().Versions.size(), 1u);
}

}  // namespace
}  // namespace vl
