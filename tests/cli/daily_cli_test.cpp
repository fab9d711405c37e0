// Transcripts of the everyday commands: find, lookups by name with close
// names suggested, history by name, export (and its round trip through
// import), backup, audit, and the bash completion.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "run_process.h"
#include "test_vault.h"
#include "vault/text.h"
#include "vault/vault.h"

namespace vl {
namespace {

// Drives the `vl` binary against real vault files and compares its exit status, standard output
// and standard error with expected transcripts. Each fixture test first builds a vault through the
// library (Create, then Put), then runs VL_BINARY with VL_VAULT pointing at that vault and the
// master password on standard input. Entry ids are made by Put, so the expected lines are
// assembled from the ids the fixture keeps. The fixture's content is fixed: three live entries and
// six revisions. The export, backup and history counts depend on it. The audit test builds its own
// vault and backdates one revision before running `vl audit`, and the completion test runs the
// bash completion function in a bash subprocess.
Item item(std::string name, std::string user, std::string url, std::string password,
          std::string notes = "") {
    Item it;
    it.Name = std::move(name);
    it.Username = std::move(user);
    it.URL = std::move(url);
    it.Password = std::move(password);
    it.Notes = std::move(notes);
    return it;
}

// One vault per test, in a fresh temporary directory; `v` stays open, so the library and the child
// process work on the same file.
class DailyCliTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string vault = dir.file("vault.json");
    VaultPtr v;
    // Ids returned by Put, kept so expected output lines can be built with them.
    std::string github, shop, mail, old;

    // The order of puts fixes the counts the tests expect. Putting GitHub again under its own id
    // adds a second revision. Putting a tombstone under Old Forum's id deletes it. That leaves 3
    // live entries (GitHub, Legit Shop, Mail) and 2+1+1+2 = 6 revisions.
    void SetUp() override {
        const KDF kdf = test::fastKDF();
        VaultResult r = Create(vault, "me@example.com", "master", "", &kdf);
        ASSERT_TRUE(r.ok());
        v = std::move(r.vault);
        github = put("", item("GitHub", "octo", "https://github.com", "first-Pw#1"));
        put(github, item("GitHub", "octo", "https://github.com", "Gh!7xQ2#pL9$wZ4&"));
        // Shop's password holds a comma and quotes, and its notes hold a newline, so the CSV
        // export must quote and double quotes.
        shop = put("", item("Legit Shop", "buyer", "https://shop.example", "Sh0p!pw,\"x\"",
                            "line one\nline two"));
        mail = put("", item("Mail", "git-user", "https://mail.example", "M4il#Pw!long-9"));
        old = put("", item("Old Forum", "me", "", "0ld-F0rum!pw"));
        // The tombstone sets only the name and Deleted; the JSON history export later shows its
        // other fields as empty strings.
        Item tomb;
        tomb.Name = "Old Forum";
        tomb.Deleted = true;
        put(old, tomb);
    }
    // Returns the id of the saved entry, or "" after a non-fatal failure, so SetUp records the
    // error and goes on.
    std::string put(const std::string& id, const Item& it) {
        auto r = v->Put(id, it);
        EXPECT_TRUE(r.ok());
        return r.ok() ? r->id : "";
    }
    // The default input answers the master password prompt; `backup` passes "" because it asks for
    // none.
    test::ProcessResult vl(std::vector<std::string> args, const std::string& input = "master\n") {
        return test::runProcess(VL_BINARY, args, {{"VL_VAULT", vault}}, input);
    }
};

// One expected run: arguments, exact stdout and stderr, and exit status.
struct Transcript {
    std::vector<std::string> args;
    std::string out, err;
    int status;
};

// `find` prints id, name, username and URL, tab-separated. "git" matches GitHub and Legit Shop by
// name and Mail by its username git-user. Deleted Old Forum never appears, and a lookup that fails
// suggests close names.
TEST_F(DailyCliTest, FindAndLookupsByName) {
    const Transcript cases[] = {
        {{"find", "git"},
         github + "\tGitHub\tocto\thttps://github.com\n" + shop +
             "\tLegit Shop\tbuyer\thttps://shop.example\n" + mail +
             "\tMail\tgit-user\thttps://mail.example\n",
         "",
         0},
        {{"find", "GIT", "example"},
         shop + "\tLegit Shop\tbuyer\thttps://shop.example\n" + mail +
             "\tMail\tgit-user\thttps://mail.example\n",
         "",
         0},
        {{"find", "forum"}, "", "", 0},  // deleted entries are not searched
        {{"find"}, "", "", 2},
        {{"show", "gti"}, "", "error: no entry matches \"gti\"; did you mean \"GitHub\"?\n", 1},
        {{"show", "git"},
         "",
         "error: no entry matches \"git\"; did you mean \"GitHub\", \"Legit Shop\" or "
         "\"Mail\"?\n",
         1},
        {{"rm", "mial"}, "", "error: no entry matches \"mial\"; did you mean \"Mail\"?\n", 1},
        {{"edit", "nothing", "--notes", "x"}, "", "error: no entry matches \"nothing\"\n", 1},
        {{"history", "olf forum"},
         "",
         "error: no entry matches \"olf forum\"; did you mean \"Old Forum\"?\n",
         1},
        {{"history", "xyz"}, "", "error: no entry matches \"xyz\"\n", 1},
    };
    for (const Transcript& c : cases) {
        auto r = vl(c.args);
        // The label is the command plus its first argument, or just the command for a bare `find`.
        const std::string what = c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0];
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        // Status 2 is the usage error, whose text is not pinned here.
        if (c.status != 2) {
            EXPECT_EQ(r.err, c.err) << what;
        }
    }
}

// The same revision list must come back whether the entry is named case-insensitively, by a
// four-character id prefix, by its full id, or when it is deleted.
TEST_F(DailyCliTest, HistoryTakesANameAnIdPrefixOrADeletedEntry) {
    struct Case {
        std::string query;
        std::string id;
        std::vector<std::string> kinds;  // saved or deleted, per revision
    } cases[] = {
        {"github", github, {"saved", "saved"}}, {github.substr(0, 4), github, {"saved", "saved"}},
        {github, github, {"saved", "saved"}},   {"OLD FORUM", old, {"saved", "deleted"}},
        {old, old, {"saved", "deleted"}},
    };
    for (const Case& c : cases) {
        auto r = vl({"history", c.query, "--json"});
        ASSERT_EQ(r.status, 0) << c.query << ": " << r.err;
        // rfind with position 0 is a prefix test: the JSON must open with revision 1 of the
        // expected id.
        EXPECT_EQ(r.out.rfind("[{\"id\":\"" + c.id + "\",\"n\":1,", 0), 0u) << r.out;
        auto text = vl({"history", c.query});
        std::vector<std::string> kinds;
        // Walks the text output line by line. It finds the line's first tab, skips to the next
        // tab, and takes the third tab-separated field as the kind. It then jumps to the newline,
        // so the next search starts on the following line.
        for (std::size_t at = 0; (at = text.out.find('\t', at)) != std::string::npos;) {
            const std::size_t kind = text.out.find('\t', at + 1) + 1;
            kinds.push_back(text.out.substr(kind, text.out.find('\t', kind) - kind));
            at = text.out.find('\n', at);
        }
        EXPECT_EQ(kinds, c.kinds) << text.out;
    }
}

// A CSV export holds only the newest revision of each live entry. That means GitHub's second
// password, and no Old Forum. Rows end in CRLF, and only fields with a comma, quote or newline are
// quoted, with quotes doubled. The file must have mode 0600.
TEST_F(DailyCliTest, ExportWritesANewPrivateFileAndWarns) {
    const std::string csv = dir.file("out.csv");
    auto r = vl({"export", "--format", "csv", csv});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "exported 3 entries to " + csv + "\n");
    EXPECT_EQ(r.err, "warning: " + csv +
                         " is not encrypted: anyone who can read it can read every password in "
                         "it\n");
    EXPECT_EQ(test::slurp(csv),
              "name,url,username,password,notes\r\n"
              "GitHub,https://github.com,octo,Gh!7xQ2#pL9$wZ4&,\r\n"
              "Legit Shop,https://shop.example,buyer,\"Sh0p!pw,\"\"x\"\"\",\"line one\nline "
              "two\"\r\n"
              "Mail,https://mail.example,git-user,M4il#Pw!long-9,\r\n");
    struct stat st;
    ASSERT_EQ(::stat(csv.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Kept to show that the refused exports below do not touch the file.
    const std::string written = test::slurp(csv);

    const std::string json = dir.file("all.json");
    // With --history, every one of the 6 revisions is written. That includes the tombstone,
    // GitHub's first password and Old Forum's password from before its deletion.
    auto h = vl({"export", "--format", "json", "--history", json});
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(h.out, "exported 6 revisions to " + json + "\n");
    const std::string all = test::slurp(json);
    EXPECT_NE(all.find("\"name\":\"Old Forum\",\"username\":\"\",\"password\":\"\",\"url\":\"\","
                       "\"notes\":\"\",\"deleted\":true}"),
              std::string::npos);
    EXPECT_NE(all.find("\"password\":\"first-Pw#1\""), std::string::npos);
    EXPECT_NE(all.find("\"password\":\"0ld-F0rum!pw\""), std::string::npos);

    // Refusals: the target already exists, the format is unknown, or the parent directory is
    // missing. Each exits 1 with nothing on stdout.
    const Transcript errors[] = {
        {{"export", "--format", "csv", csv}, "", "error: " + csv + " already exists\n", 1},
        {{"export", "--format", "xml", dir.file("x")},
         "",
         "error: --format must be csv or json, not \"xml\"\n",
         1},
        {{"export", "--format", "csv", dir.file("no/such/dir/x.csv")},
         "",
         "error: " + dir.file("no/such/dir/x.csv") + ": no such file or directory\n",
         1},
    };
    for (const Transcript& c : errors) {
        auto e = vl(c.args);
        EXPECT_EQ(e.status, c.status) << c.args.back();
        EXPECT_EQ(e.out, c.out);
        EXPECT_EQ(e.err, c.err);
    }
    EXPECT_EQ(test::slurp(csv), written);  // the refused export left the file alone
}

// Exports the CSV, imports it with the CLI into a second, freshly created vault, and compares both
// vaults' live listings item by item. This relies on both listings coming back in the same order.
TEST_F(DailyCliTest, ExportedCsvImportsIntoANewVaultAsTheSameEntries) {
    const std::string csv = dir.file("out.csv");
    ASSERT_EQ(vl({"export", "--format", "csv", csv}).status, 0);
    const std::string other = dir.file("other/vault.json");
    const KDF kdf = test::fastKDF();
    ASSERT_TRUE(Create(other, "me@example.com", "master", "", &kdf).ok());
    auto imported = test::runProcess(VL_BINARY, {"import", csv}, {{"VL_VAULT", other}}, "master\n");
    EXPECT_EQ(imported.out, "imported 3, skipped 0\n") << imported.err;

    auto a = v->List();
    auto reopened = Open(other, "master");
    ASSERT_TRUE(a.ok() && reopened.ok());
    auto b = (*reopened)->List();
    ASSERT_TRUE(b.ok());
    ASSERT_EQ(a->size(), b->size());
    for (std::size_t i = 0; i < a->size(); ++i) EXPECT_EQ((*a)[i].item, (*b)[i].item) << i;
}

// A backup needs no master password. It is a byte-for-byte copy with mode 0600 that opens with the
// same password and lists the 3 live entries.
TEST_F(DailyCliTest, BackupCopiesTheWholeEncryptedFile) {
    const std::string dest = dir.file("backup.json");
    auto r = vl({"backup", dest}, "");  // no master password needed
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "copied " + vault + " (6 revisions) to " + dest + "\n");
    EXPECT_EQ(test::slurp(dest), test::slurp(vault));
    struct stat st;
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto copy = Open(dest, "master");
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ((*copy)->List()->size(), 3u);

    // Not valid JSON (the brace is never closed), so backing it up must fail and create no
    // destination file.
    const std::string junk = dir.file("junk.json");
    test::spit(junk, "{\"not\": \"a vault\"");
    const Transcript errors[] = {
        {{"backup", dest}, "", "error: " + dest + " already exists\n", 1},
    };
    for (const Transcript& c : errors) {
        auto e = vl(c.args, "");
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.err, c.err);
    }
    // Only the prefix is checked; the rest of the message comes from reading the broken file.
    auto broken =
        test::runProcess(VL_BINARY, {"backup", dir.file("b2.json")}, {{"VL_VAULT", junk}}, "");
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err.rfind("error: " + junk + ": ", 0), 0u) << broken.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("b2.json")));
    // No temporary file is left beside the copies.
    std::set<std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(dir.path()))
        files.insert(f.path().filename().string());
    // vault.json.lock is the lock that saves of the vault take turns with.
    EXPECT_EQ(files,
              (std::set<std::string>{"backup.json", "junk.json", "vault.json", "vault.json.lock"}));
}

// Builds one entry for each finding kind. Bank and Shop share a password. Forum's first password
// was replaced, and Wiki uses that retired password. Router's "abc" is weak, Notes only has no
// password, and Old Mail is backdated. Forum itself is clean, so 6 of 7 live entries have
// findings.
TEST(AuditCli, EachKindOfFindingOnASmallVault) {
    test::TempDir dir;
    const std::string path = dir.file("vault.json");
    const KDF kdf = test::fastKDF();
    VaultResult r = Create(path, "me@example.com", "master", "", &kdf);
    ASSERT_TRUE(r.ok());
    VaultPtr v = std::move(r.vault);
    auto put = [&](const std::string& id, Item it) {
        auto p = v->Put(id, it);
        EXPECT_TRUE(p.ok());
        return p.ok() ? p->id : "";
    };
    const std::string bank = put("", item("Bank", "", "", "Sh4red!Passw0rd#9"));
    const std::string shop = put("", item("Shop", "", "", "Sh4red!Passw0rd#9"));
    const std::string forum = put("", item("Forum", "", "", "R3tired!Passw0rd#"));
    put(forum, item("Forum", "", "", "N3w!Passw0rd#yz%"));
    const std::string wiki = put("", item("Wiki", "", "", "R3tired!Passw0rd#"));
    const std::string router = put("", item("Router", "", "", "abc"));
    const std::string notes = put("", item("Notes only", "me", "", "", "a note"));
    const std::string oldMail = put("", item("Old Mail", "", "", "Kx9#mQ2$vL7@pR4!"));
    // The old entry's only revision was made two years ago.
    const Time twoYears = Time::nowUTC().addSeconds(-2 * 365 * 24 * 3600);
    v = test::reopenEdited(*v, "master", [&](File& f) {
        for (Version& ver : f.Versions)
            if (ver.EntryID == oldMail) ver.CreatedAt = twoYears;
    });

    auto a = test::runProcess(VL_BINARY, {"audit"}, {{"VL_VAULT", path}}, "master\n");
    EXPECT_EQ(a.status, 0) << a.err;
    // Findings come out ordered by entry name (Bank, Notes only, Old Mail, Router, Shop, Wiki).
    // The old date is the YYYY-MM-DD part of the backdated time.
    EXPECT_EQ(a.out, bank + "\tBank\tshared\tpassword also used by \"Shop\"\n" + notes +
                         "\tNotes only\tempty\tno password\n" + oldMail +
                         "\tOld Mail\told\tpassword unchanged since " +
                         formatRFC3339Seconds(twoYears).substr(0, 10) + "\n" + router +
                         "\tRouter\tweak\tpassword rated Weak (14.1 bits)\n" + shop +
                         "\tShop\tshared\tpassword also used by \"Bank\"\n" + wiki +
                         "\tWiki\treused\tpassword was retired from \"Forum\"\n"
                         "6 findings in 6 of 7 live entries: 2 shared, 1 reused, 1 weak, 1 old, "
                         "1 empty\n");
    auto j = test::runProcess(VL_BINARY, {"audit", "--json"}, {{"VL_VAULT", path}}, "master\n");
    // The JSON form counts the 7 checked entries and lists the same first finding, Bank's.
    EXPECT_EQ(j.out.rfind("{\"checked\":7,\"findings\":[{\"id\":\"" + bank +
                              "\",\"name\":\"Bank\",\"kind\":\"shared\",\"text\":\"password also "
                              "used by \\\"Shop\\\"\"},",
                          0),
              0u)
        << j.out;
}

// Loads the completion script, sets COMP_WORDS to the binary followed by the words, and points
// COMP_CWORD at the last word. It then calls _vl and prints COMPREPLY joined by spaces. The quoted
// '' makes an empty last word, so every value for --format is offered.
TEST(CompletionScript, CompletesCommandsOptionsAndValues) {
    struct Case {
        std::string words;  // after "vl", the last one being completed
        std::string want;
    } cases[] = {
        {"ex", "export"},
        {"au", "audit"},
        {"export --f", "--format"},
        {"export --format ''", "csv json"},
        {"clip mail --fi", "--field"},
        {"clip mail --field p", "password"},
        {"history x --", "--json --reveal --help"},
    };
    for (const Case& c : cases) {
        const std::string script = "source '" + std::string(VL_COMPLETION) + "'; COMP_WORDS=('" +
                                   VL_BINARY + "' " + c.words +
                                   "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vl; "
                                   "echo \"${COMPREPLY[*]}\"";
        auto r = test::runProcess("/bin/bash", {"-c", script}, {}, "");
        EXPECT_EQ(r.out, c.want + "\n") << c.words << ": " << r.err;
    }
}

}  // namespace
}  // namespace vl
