// One vault file saved by several open vaults: every save takes in what the
// others saved, numbers taken meanwhile are filed again, and a header changed
// elsewhere stops the save.
#include <gtest/gtest.h>

#include "test_vault.h"
#include "vault/file_io.h"
#include "vault/sync.h"
#include "vault/vault.h"

namespace vl {
namespace {

class SharedFileTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string path = dir.file("vault.json");
    KDF kdf = test::fastKDF();
    VaultPtr made = Create(path, "me@example.com", "master", "", &kdf).vault;

    VaultPtr open() {
        auto v = Open(path, "master");
        EXPECT_TRUE(v.ok());
        return v.ok() ? std::move(*v) : nullptr;
    }
    static Item item(const std::string& name, const std::string& notes = "") {
        Item it;
        it.Name = name;
        it.Notes = notes;
        return it;
    }
    // Every revision in the file as "id vN name/notes", in number order per id.
    std::vector<std::string> onDisk(const std::string& id) {
        auto h = open()->History(id);
        EXPECT_TRUE(h.ok());
        std::vector<std::string> out;
        for (const Entry& e : *h)
            out.push_back("v" + std::to_string(e.N) + " " + e.item.Name + "/" +
                          std::string(e.item.Notes.view()));
        return out;
    }
};

TEST_F(SharedFileTest, TwoOpenVaultsKeepEachOthersEntries) {
    VaultPtr a = open(), b = open();
    auto x = a->Put("", item("from a"));
    auto y = b->Put("", item("from b"));
    ASSERT_TRUE(x.ok() && y.ok());
    auto list = open()->List();
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].item.Name, "from a");
    EXPECT_EQ((*list)[1].item.Name, "from b");
    // b took in a's entry when it saved; a has not looked yet.
    EXPECT_EQ(b->List()->size(), 2u);
    EXPECT_EQ(a->List()->size(), 1u);
    ASSERT_TRUE(a->Refresh().ok());
    EXPECT_EQ(a->List()->size(), 2u);
}

TEST_F(SharedFileTest, ANumberTakenMeanwhileIsFiledAsTheNextOne) {
    auto first = made->Put("", item("Mail", "one"));
    ASSERT_TRUE(first.ok());
    const std::string id = first->id;
    VaultPtr a = open(), b = open();
    auto byA = a->Put(id, item("Mail", "edit by a"));
    auto byB = b->Put(id, item("Mail", "edit by b"));
    ASSERT_TRUE(byA.ok() && byB.ok());
    EXPECT_EQ(byA->n, 2);
    EXPECT_EQ(byB->n, 3);  // b made its revision 2, found a's there, and filed it as 3
    EXPECT_EQ(onDisk(id),
              (std::vector<std::string>{"v1 Mail/one", "v2 Mail/edit by a", "v3 Mail/edit by b"}));
    // b's record is the file's: no revision 2 of b's own is left anywhere.
    EXPECT_EQ(b->file().Versions.size(), 3u);
}

TEST_F(SharedFileTest, ServerTimesAndCursorOnDiskAreKept) {
    ASSERT_TRUE(made->Put("", item("Mail")).ok());
    VaultPtr stale = open();
    // Another program synchronised: the revision has a server time now.
    const Time recorded = Time::fromUnix(1767225600, 5);
    std::vector<Version> pulled{made->file().Versions[0]};
    pulled[0].ServerTime = recorded;
    ASSERT_TRUE(made->receive(pulled).ok());
    ASSERT_TRUE(made->Save().ok());
    ASSERT_TRUE(stale->Put("", item("Bank")).ok());
    auto disk = read(path);
    ASSERT_TRUE(disk.ok());
    const File& f = (*disk)->file();
    ASSERT_EQ(f.Versions.size(), 2u);
    EXPECT_TRUE(f.Versions[0].ServerTime.identical(recorded));
    EXPECT_TRUE(f.Versions[1].ServerTime.isZero());
    EXPECT_TRUE(f.Cursor.identical(recorded));
}

TEST_F(SharedFileTest, ARevisionReplacedBySynchronisationIsNotFiledTwice) {
    auto first = made->Put("", item("Mail", "mine"));
    ASSERT_TRUE(first.ok());
    VaultPtr other = open();
    // A synchronisation here finds the server holding another revision 1:
    // the server's takes its place and this one is filed again as revision 2.
    std::vector<Version> pulled{made->file().Versions[0]};
    pulled[0].Blob.back() ^= 1;  // another blob; the merge never opens it
    pulled[0].ServerTime = Time::fromUnix(1767225600, 0);
    const Version theirs = pulled[0];
    auto got = made->receive(pulled);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->setAside.size(), 1u);
    ASSERT_TRUE(made->Put(got->setAside[0].first, got->setAside[0].second).ok());
    // Meanwhile another program, still holding the old revision 1, saves.
    ASSERT_TRUE(other->Put("", item("Bank")).ok());
    auto disk = read(path);
    ASSERT_TRUE(disk.ok());
    std::size_t ofMail = 0;
    for (const Version& v : (*disk)->file().Versions) {
        if (v.EntryID != first->id) continue;
        ++ofMail;
        if (v.N == 1) {
            EXPECT_EQ(v.Blob, theirs.Blob);
        }
    }
    // Revisions 1 (the server's) and 2 (the re-filed edit): the old
    // revision 1 that `other` held is not filed a third time.
    EXPECT_EQ(ofMail, 2u);
}

TEST_F(SharedFileTest, AMasterPasswordChangedElsewhereStopsTheSave) {
    VaultPtr stale = open();
    ASSERT_TRUE(ChangeMaster(*made, Context::background(), "new master").ok());
    const std::string before = test::slurp(path);
    auto r = stale->Put("", item("kept in memory"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text,
              "the master password was changed by another program: unlock the vault again to "
              "save");
    EXPECT_EQ(test::slurp(path), before);
    EXPECT_EQ(stale->file().Versions.size(), 1u);
    EXPECT_EQ(stale->Refresh().error().text, r.error().text);
    // The program that changed it goes on saving.
    EXPECT_TRUE(made->Put("", item("fine")).ok());
}

TEST_F(SharedFileTest, ASaveWaitsForTheLockThenGivesUp) {
    VaultPtr v = open();
    const std::string before = test::slurp(path);
    setLockWaitForTesting(std::chrono::milliseconds(20));
    {
        auto held = SaveLock::acquire(path);
        ASSERT_TRUE(held.ok());
        auto r = v->Put("", item("waits"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text, "the vault is busy: another program is saving it");
        EXPECT_EQ(test::slurp(path), before);
    }
    setLockWaitForTesting(std::chrono::milliseconds(0));
    ASSERT_TRUE(v->Save().ok());
    EXPECT_EQ(open()->List()->size(), 1u);
}

TEST_F(SharedFileTest, RefreshIsQuietWhenNothingChangedOrTheFileIsGone) {
    VaultPtr v = open();
    EXPECT_TRUE(v->Refresh().ok());
    ASSERT_TRUE(v->Put("", item("Mail")).ok());
    EXPECT_TRUE(v->Refresh().ok());
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_TRUE(v->Refresh().ok());
    EXPECT_EQ(v->List()->size(), 1u);
    // The next save writes the file again, whole.
    ASSERT_TRUE(v->Put("", item("Bank")).ok());
    EXPECT_EQ(open()->List()->size(), 2u);
}

}  // namespace
}  // namespace vl
