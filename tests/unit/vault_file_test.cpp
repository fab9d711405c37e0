// The vault file: creation, the exact text, reading rules, durable saves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "result_checks.h"
#include "test_vault.h"
#include "vault/file_io.h"
#include "vault/vault.h"

namespace vl {
namespace {

using test::fastKDF;
using test::slurp;
using test::spit;

// The vault path lies two folders deep under folders that do not exist yet, so Create must make
// them.
class VaultFileTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string path = dir.file("nested/deeper/vault.json");
    KDF kdf = fastKDF();

    // Create's result carries either a vault or an error. On failure this records the error text
    // and returns a null vault.
    VaultPtr create(std::string_view server = "") {
        auto r = Create(path, "me@example.com", "master", server, &kdf);
        EXPECT_TRUE(r.ok()) << (r.error ? r.error->text : "");
        return std::move(r.vault);
    }
};

// Masking with 0777 drops the file-type bits. Both new folders must be 0700 and the file 0600.
TEST_F(VaultFileTest, CreateMakesPrivateDirectoriesAndFile) {
    create();
    struct stat st;
    ASSERT_EQ(stat(dir.file("nested").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(dir.file("nested/deeper").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The layout is fixed: one space of indent per level, members in this order, no "server" member
// when the server is empty, the zero cursor, "versions": null when there are no revisions, and no
// final newline. Salt and wrapped key vary per run, so they are spliced in as base64.
TEST_F(VaultFileTest, FreshLocalFileHasTheExactLayout) {
    auto v = create();
    std::string text = slurp(path);
    const Header& h = v->file().header;
    std::string want =
        "{\n \"header\": {\n  \"email\": \"me@example.com\",\n  \"kdf\": {\n   \"salt\": \"" +
        base64Encode(h.Kdf.Salt) +
        "\",\n   \"time\": 1,\n   \"memKiB\": 8,\n   \"threads\": 1\n  },\n  \"wrappedKey\": \"" +
        base64Encode(h.WrappedKey) +
        "\"\n },\n \"cursor\": \"0001-01-01T00:00:00Z\",\n \"versions\": null\n}";
    EXPECT_EQ(text, want);
    // 72 bytes of wrapped key are written as 96 base64 characters.
    EXPECT_EQ(h.WrappedKey.size(), 72u);
}

// With a server set, "server" appears. Each revision is a block indented by two spaces that ends
// with a zero serverTime, and the file ends at "}" with no newline.
TEST_F(VaultFileTest, RevisionsAreLaidOutOnePerBlock) {
    auto v = create("https://sync.example");
    Item it;
    it.Name = "Mail";
    ASSERT_TRUE(v->Put("", it).ok());
    std::string text = slurp(path);
    EXPECT_NE(text.find("\n \"server\": \"https://sync.example\",\n"), std::string::npos);
    EXPECT_NE(text.find("\n \"versions\": [\n  {\n   \"entryId\": \""), std::string::npos);
    EXPECT_NE(text.find("\",\n   \"serverTime\": \"0001-01-01T00:00:00Z\"\n  }\n ]\n}"),
              std::string::npos);
    EXPECT_NE(text.back(), '\n');
}

// The names include <, & and U+2028 to exercise escaping. Opening and saving with no change must
// reproduce the exact bytes.
TEST_F(VaultFileTest, ReadAndSaveAgainIsByteIdentical) {
    auto v = create("https://s");
    for (const char* n : {"b", "A", "a <&> \u2028"}) {
        Item it;
        it.Name = n;
        it.Password = "p";
        ASSERT_TRUE(v->Put("", it).ok());
    }
    std::string before = slurp(path);
    auto again = Open(path, "master");
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE((*again)->Save().ok());
    EXPECT_EQ(slurp(path), before);
}

// Every known member name is upper-cased and an unknown member is inserted. The file still opens,
// and the next save writes the original text again, with canonical names and without the unknown
// member.
TEST_F(VaultFileTest, OtherLetterCaseOpensAndUnknownMembersAreDropped) {
    auto v = create();
    std::string text = slurp(path);
    std::string upper = text;
    for (auto name : {"header", "email", "kdf", "salt", "time", "memKiB", "threads", "wrappedKey",
                      "cursor", "versions"}) {
        std::string from = std::string("\"") + name + "\"", to = from;
        for (char& c : to) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (std::size_t p = upper.find(from); p != std::string::npos; p = upper.find(from, p + 1))
            upper.replace(p, from.size(), to);
    }
    // Offset 2 is just past the "{\n" that the layout always starts with.
    upper.insert(2, "\"unknown\": {\"deep\": [1, 2]},\n");
    spit(path, upper);
    auto opened = Open(path, "master");
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    ASSERT_TRUE((*opened)->Save().ok());
    EXPECT_EQ(slurp(path), text);
}

// Create refuses both an existing file and an existing directory, with the same "PATH already
// exists" text.
TEST_F(VaultFileTest, CreateRefusesAnythingAtThePath) {
    create();
    auto again = Create(path, "x", "y", "", &kdf);
    EXPECT_EQ(again.vault, nullptr);
    ASSERT_TRUE(again.error);
    EXPECT_EQ(again.error->text, path + " already exists");

    std::string d = dir.file("adir");
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    auto onDir = Create(d, "x", "y", "", &kdf);
    ASSERT_TRUE(onDir.error);
    EXPECT_EQ(onDir.error->text, d + " already exists");
}

TEST_F(VaultFileTest, BadFilesAndPasswordsChangeNothing) {
    create();
    std::string good = slurp(path);
    // A password that differs only in case fails like any wrong one, and the file is left as it
    // was.
    auto wrong = Open(path, "Master");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().text, kDecryptionFailed);
    EXPECT_EQ(slurp(path), good);

    // The parser's own texts follow "json: "; the refusals of the key
    // derivation are ours, so their whole text is checked.
    struct Case {
        const char* what;
        std::string text;
        std::string want;
        bool whole;
    } cases[] = {
        {"empty", "", path + " is not a Vestrel vault file", true},
        {"byte-order mark", "\xEF\xBB\xBF" + good, path + " is not a Vestrel vault file", true},
        {"truncated", good.substr(0, good.size() / 2), path + " is damaged: ", false},
        {"not JSON", "hello", path + " is not a Vestrel vault file", true},
        {"a list", "[]", path + " is not a Vestrel vault file", true},
        {"wrong type", "{\"cursor\": 5}",
         path + " is damaged: cannot read number into time (in \"cursor\")", true},
        {"time 0", std::string(good).replace(good.find("\"time\": 1"), 9, "\"time\": 0"),
         "key derivation: time (passes) must be at least 1", true},
        {"lanes 0", std::string(good).replace(good.find("\"threads\": 1"), 12, "\"threads\": 0"),
         "key derivation: lanes (threads) must be at least 1", true},
        {"absurd memory",
         std::string(good).replace(good.find("\"memKiB\": 8"), 11, "\"memKiB\": 4294967295"),
         "key derivation: memory of 4294967295 KiB exceeds the limit of 4194304 KiB", true},
    };
    // For every case the bad text is written and Open fails. The file must still hold exactly that
    // text, so a failed Open never rewrites it.
    for (const auto& c : cases) {
        spit(path, c.text);
        auto r = Open(path, "master");
        ASSERT_FALSE(r.ok()) << c.what;
        if (c.whole) {
            EXPECT_EQ(r.error().text, c.want) << c.what;
        } else {
            EXPECT_EQ(r.error().text.rfind(c.want, 0), 0u) << c.what << ": " << r.error().text;
        }
        EXPECT_EQ(slurp(path), c.text) << c.what;
    }

    // System errors name the operation and the path, followed by the lower-case error text.
    auto missing = Open(dir.file("nope.json"), "master");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text,
              "open " + dir.file("nope.json") + ": no such file or directory");
    auto isDir = Open(dir.file("nested"), "master");
    ASSERT_FALSE(isDir.ok());
    EXPECT_EQ(isDir.error().text, "read " + dir.file("nested") + ": is a directory");
}

// Import replaces the existing file and its revision with a file holding the given header, the new
// server and no revisions.
TEST_F(VaultFileTest, ImportReplacesAFileWithTheAdoptedHeader) {
    auto first = create("https://a");
    Item it;
    it.Name = "x";
    ASSERT_TRUE(first->Put("", it).ok());
    Header h = first->header();
    auto imported = Import(path, "master", "https://b", h);
    ASSERT_TRUE(imported.ok());
    auto reread = read(path);
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ((*reread)->file().header, h);
    EXPECT_EQ((*reread)->Server(), "https://b");
    EXPECT_TRUE((*reread)->file().Versions.empty());

    // A header whose key cannot be opened with "nope" fails with kDecryptionFailed, and no file is
    // created at the new path.
    auto wrong = Import(dir.file("other.json"), "nope", "", h);
    EXPECT_EQ(wrong.vault, nullptr);
    EXPECT_EQ(wrong.error->text, kDecryptionFailed);
    EXPECT_NE(access(dir.file("other.json").c_str(), F_OK), 0);
}

// With the folder set to 0500 the save cannot make its file there. Put fails, but the revision
// stays in memory, and once the mode is restored a plain Save writes it.
TEST_F(VaultFileTest, SaveIntoReadOnlyDirectoryKeepsOldFileAndChangeInMemory) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
    auto v = create();
    std::string before = slurp(path);
    ASSERT_EQ(chmod(dir.file("nested/deeper").c_str(), 0500), 0);
    Item it;
    it.Name = "kept in memory";
    auto r = v->Put("", it);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text.find("permission denied"), std::string::npos);
    EXPECT_EQ(slurp(path), before);
    ASSERT_EQ(chmod(dir.file("nested/deeper").c_str(), 0700), 0);
    ASSERT_TRUE(v->Save().ok());
    VL_ASSERT_OK(reopened, Open(path, "master"));
    auto list = reopened->List();
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].item.Name, "kept in memory");
}

// Fails the Nth call of one kind, as a full disk or a dying device would.
class FailingOps final : public FileOps {
  public:
    // The kind of call to fail: file writes, flushes, renames and opens.
    enum Kind { kWrite, kFsync, kRename, kOpen };
    FailingOps(Kind k, int nth, int error) : kind_(k), nth_(nth), error_(error) {}
    int open(const char* p, int f, mode_t m) override { return hit(kOpen) ? -1 : ::open(p, f, m); }
    ssize_t write(int fd, const void* b, std::size_t n) override {
        if (hit(kWrite)) return -1;
        // Short writes exercise the loop.
        return ::write(fd, b, n > 256 ? 256 : n);
    }
    int fsync(int fd) override { return hit(kFsync) ? -1 : ::fsync(fd); }
    int close(int fd) override { return ::close(fd); }
    int rename(const char* a, const char* b) override { return hit(kRename) ? -1 : ::rename(a, b); }
    int mkdir(const char* p, mode_t m) override { return ::mkdir(p, m); }

  private:
    // count_ advances only for calls of the chosen kind, thanks to the short-circuit. Only the nth
    // such call fails, with errno set to the chosen error; calls after it succeed.
    bool hit(Kind k) {
        if (k != kind_ || ++count_ != nth_) return false;
        errno = error_;
        return true;
    }
    Kind kind_;
    int nth_, count_ = 0, error_;
};

// Names in the vault's folder that a save's temporary files would have.
std::vector<std::string> temporaryFiles(const std::string& folder) {
    // Collects every name ending in ".tmp" that is longer than the suffix itself.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") out.push_back(name);
    }
    return out;
}

// Each case fails one step of a save: the first open, the first or second write, the flush, or the
// rename. A second write happens only because writes are capped at 256 bytes, so the file's text
// must be longer than that.
TEST_F(VaultFileTest, AFailureAtAnyStepLeavesTheOldFileWhole) {
    auto v = create();
    Item it;
    it.Name = "first";
    ASSERT_TRUE(v->Put("", it).ok());
    const std::string before = slurp(path);
    const std::string folder = dir.file("nested/deeper");
    struct Case {
        FailingOps::Kind kind;
        int nth;
        int error;
        const char* want;
    } cases[] = {
        {FailingOps::kOpen, 1, EACCES, "open "},
        {FailingOps::kWrite, 1, ENOSPC, "no space left on device"},
        {FailingOps::kWrite, 2, ENOSPC, "no space left on device"},
        {FailingOps::kFsync, 1, EIO, "input/output error"},
        {FailingOps::kRename, 1, EXDEV, "invalid cross-device link"},
    };
    for (const auto& c : cases) {
        FailingOps ops(c.kind, c.nth, c.error);
        setFileOpsForTesting(&ops);
        it.Name = "second";
        auto r = v->Put("", it);
        setFileOpsForTesting(nullptr);
        ASSERT_FALSE(r.ok()) << c.want << " nth " << c.nth;
        EXPECT_NE(r.error().text.find(c.want), std::string::npos) << r.error().text;
        // After every failure the old file is byte-identical and no ".tmp" file is left in the
        // folder.
        EXPECT_EQ(slurp(path), before) << c.want;
        EXPECT_EQ(temporaryFiles(folder), std::vector<std::string>{}) << c.want;
    }
    // The next good save writes every revision kept in memory.
    ASSERT_TRUE(v->Save().ok());
    auto reopened = Open(path, "master");
    ASSERT_TRUE(reopened.ok());
    // Each failed Put still added "second" in memory, so the good save writes 1 + 5 = 6 revisions.
    EXPECT_EQ((*reopened)->file().Versions.size(), 1u + std::size(cases));
}

// After the rename the new file is in place. Flushing the folder is worth
// doing where it can be done; only a real I/O error fails the save.
TEST_F(VaultFileTest, AFolderThatCannotBeFlushedDoesNotFailTheSave) {
    // The second open and the second flush in a save are the folder's. A folder that cannot be
    // opened, or that reports EINVAL or ENOTSUP, is tolerated; EIO fails with "sync FOLDER: ...".
    auto v = create();
    const std::string folder = dir.file("nested/deeper");
    struct Case {
        FailingOps::Kind kind;
        int nth;
        int error;
        std::string want;  // empty: the save succeeds
    } cases[] = {
        {FailingOps::kOpen, 2, EACCES, ""},   // a folder we may write but not read
        {FailingOps::kFsync, 2, EINVAL, ""},  // file systems without folder flushes
        {FailingOps::kFsync, 2, ENOTSUP, ""},
        {FailingOps::kFsync, 2, EIO, "sync " + folder + ": input/output error"},
    };
    // Each case adds one entry, so n is also the number of revisions expected on disk.
    int n = 0;
    for (const auto& c : cases) {
        FailingOps ops(c.kind, c.nth, c.error);
        setFileOpsForTesting(&ops);
        Item it;
        it.Name = "entry " + std::to_string(++n);
        auto r = v->Put("", it);
        setFileOpsForTesting(nullptr);
        if (c.want.empty()) {
            EXPECT_TRUE(r.ok()) << r.error().text;
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text, c.want);
        }
        // Either way the file holds the new revision.
        auto reopened = Open(path, "master");
        ASSERT_TRUE(reopened.ok());
        EXPECT_EQ((*reopened)->file().Versions.size(), static_cast<std::size_t>(n)) << c.want;
    }
}

// Whatever stands under the names a save uses, the save writes only its own
// fresh, private file, or fails with a clear error and changes nothing.
TEST_F(VaultFileTest, HostileFilesBesideTheVault) {
    // The target of planted links. Its text must stay "outside", which shows that no save writes
    // through a link.
    const std::string outside = dir.file("outside.txt");
    std::string stalePattern;  // a name a crashed writer's temporary file would have
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string want;  // empty: the save succeeds; else the error after "lock PATH"
    } cases[] = {
        {"stale temporary file with mode 0644",
         [&] {
             spit(path + ".tmp", "old");
             chmod((path + ".tmp").c_str(), 0644);
         },
         ""},
        {"temporary name is a link",
         [&] { std::filesystem::create_symlink(outside, path + ".tmp"); }, ""},
        {"temporary name is a folder", [&] { mkdir((path + ".tmp").c_str(), 0700); }, ""},
        {"crashed writer's temporary file is a link",
         [&] { std::filesystem::create_symlink(outside, stalePattern); }, ""},
        {"lock file is a link", [&] { std::filesystem::create_symlink(outside, path + ".lock"); },
         ".lock: is a symbolic link"},
        {"lock file is a folder", [&] { mkdir((path + ".lock").c_str(), 0700); },
         ".lock: is a directory"},
    };
    // Each case starts in a fresh folder, and `path` is reassigned so that create() uses it. The
    // stale name is `path` plus 16 hex digits plus ".tmp".
    for (const auto& c : cases) {
        test::TempDir fresh;
        path = fresh.file("nested/deeper/vault.json");
        stalePattern = path + ".0123456789abcdef.tmp";
        ASSERT_NE(create(), nullptr);
        // Create may leave a lock file behind; removing it frees the name for the cases that plant
        // a link or folder there.
        std::filesystem::remove(path + ".lock");
        spit(outside, "outside");
        c.plant();
        const std::string before = slurp(path);
        Item it;
        it.Name = "after";
        auto reopened = Open(path, "master");
        ASSERT_TRUE(reopened.ok()) << c.what;
        auto r = (*reopened)->Put("", it);
        EXPECT_EQ(slurp(outside), "outside") << c.what;
        struct stat st;
        // lstat, not stat, so a link left at the vault's own name would show as not regular.
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << c.what;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
        // Success means one revision on disk, a regular 0600 file, and the crashed writer's link
        // removed. Failure means the lock error and an untouched file.
        if (c.want.empty()) {
            EXPECT_TRUE(r.ok()) << c.what << ": " << r.error().text;
            EXPECT_EQ(Open(path, "master").value()->file().Versions.size(), 1u) << c.what;
            // The crashed writer's file is gone; other names are left alone.
            EXPECT_NE(access(stalePattern.c_str(), F_OK), 0) << c.what;
        } else {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error().text, "lock " + path + c.want);
            EXPECT_EQ(slurp(path), before) << c.what;
        }
    }
}

// Open refuses a device and a FIFO as not regular files, and refuses a file one byte over
// kMaxVaultFileBytes; the expected message names 256 MiB.
TEST_F(VaultFileTest, ReadsAreBoundedToRegularFilesOfSaneSize) {
    const std::string fifo = dir.file("fifo"), big = dir.file("big.json");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    { std::ofstream out(big); }
    // resize_file extends the empty file without writing data, so the file is sparse and uses no
    // disk.
    std::filesystem::resize_file(big, kMaxVaultFileBytes + 1);  // sparse: no disk used
    struct Case {
        std::string path, want;
    } cases[] = {
        {"/dev/zero", "read /dev/zero: not a regular file"},
        {fifo, "read " + fifo + ": not a regular file"},
        {big, "read " + big + ": larger than 256 MiB"},
    };
    for (const auto& c : cases) {
        auto r = Open(c.path, "master");
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error().text, c.want);
    }
}

}  // namespace
}  // namespace vl
