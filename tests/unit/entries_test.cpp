// Entries as append-only sealed revisions: numbering, listing, lookup,
// history, trash and restore.
#include <gtest/gtest.h>

#include "test_vault.h"
#include "vault/text.h"
#include "vault/vault.h"

namespace vl {
namespace {

class EntriesTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string path = dir.file("vault.json");
    KDF kdf = test::fastKDF();
    VaultPtr v = Create(path, "me@example.com", "master", "", &kdf).vault;

    std::string add(const std::string& name, const std::string& password = "pw") {
        Item it;
        it.Name = name;
        it.Password = password;
        auto r = v->Put("", it);
        EXPECT_TRUE(r.ok());
        return r.ok() ? r->id : "";
    }
    std::int64_t remove(const std::string& id) {
        Item tomb;
        tomb.Name = v->Find(id)->item.Name;
        tomb.Deleted = true;
        return v->Put(id, tomb)->n;
    }
    std::vector<std::string> names(const std::vector<Entry>& es) {
        std::vector<std::string> out;
        for (const Entry& e : es) out.push_back(e.item.Name);
        return out;
    }
};

TEST_F(EntriesTest, NewEntriesGetHexIdsAndNumbersCountUp) {
    std::string id = add("Mail");
    ASSERT_EQ(id.size(), 24u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    Item it;
    it.Name = "Mail";
    auto second = v->Put(id, it);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->n, 2);
    EXPECT_EQ(v->latestN(id), 2);
    EXPECT_EQ(v->latestN("nope"), 0);
}

TEST_F(EntriesTest, PutOnUnknownIdFailsAndWritesNothing) {
    std::string before = test::slurp(path);
    Item it;
    it.Name = "x";
    auto r = v->Put("ffff\n", it);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "no such entry \"ffff\\n\"");
    EXPECT_EQ(test::slurp(path), before);
}

TEST_F(EntriesTest, TombstonesMoveEntriesToTheTrashAndBack) {
    std::string id = add("Bank");
    EXPECT_EQ(remove(id), 2);
    EXPECT_TRUE(v->List()->empty());
    auto trash = v->Trash();
    ASSERT_EQ(trash->size(), 1u);
    EXPECT_EQ((*trash)[0].N, 2);
    EXPECT_EQ((*trash)[0].item.Name, "Bank");
    auto h = v->History(id);
    ASSERT_EQ(h->size(), 2u);
    EXPECT_FALSE((*h)[0].item.Deleted);
    EXPECT_TRUE((*h)[1].item.Deleted);

    auto restored = v->Restore("bank");
    ASSERT_TRUE(restored.ok());
    EXPECT_EQ(restored->n, 3);
    auto live = v->Find(id);
    ASSERT_TRUE(live.ok());
    EXPECT_EQ(live->item.Password, "pw");
    EXPECT_EQ(v->Restore("bank").error().text, "no entry matches \"bank\"");
}

TEST_F(EntriesTest, TombstoneOfDeletedEntryHoldsOnlyTheName) {
    std::string id = add("Solo");
    remove(id);
    const Version& last = v->file().Versions.back();
    auto item = v->decrypt(last);
    ASSERT_TRUE(item.ok());
    EXPECT_EQ(json::encodeSecret(*item), "{\"name\":\"Solo\",\"deleted\":true}");
}

TEST_F(EntriesTest, ListSortsByBytes) {
    for (auto n : {"b", "A", "a", "\xc3\xa9", "B"}) add(n);
    EXPECT_EQ(names(*v->List()), (std::vector<std::string>{"A", "B", "a", "b", "\xc3\xa9"}));
}

TEST_F(EntriesTest, FindMatchesIdsPrefixesAndFoldedNames) {
    std::string mail = add("Mail"), mail2 = add("mail"),
                strasse =
                    add("Stra\xc3\x9f"
                        "e"),
                kelvin =
                    add("\xe2\x84\xaa"
                        "ey");
    add("");
    struct Case {
        std::string query;
        std::string wantId;  // empty: an error
        std::string wantError;
    } cases[] = {
        {mail, mail, ""},
        {mail.substr(0, 4), mail.substr(0, 4) == mail2.substr(0, 4) ? "" : mail,
         mail.substr(0, 4) == mail2.substr(0, 4) ? "ambiguous" : ""},
        {mail.substr(0, 3), "", "no entry matches \"" + mail.substr(0, 3) + "\""},
        {"MAIL", "", "\"MAIL\" is ambiguous (2 matches); use the id"},
        {"STRA\xc3\x9f"
         "E",
         strasse, ""},
        {"key", kelvin, ""},  // the Kelvin sign folds to k
        {"nothing\t", "", "no entry matches \"nothing\\t\""},
    };
    for (const auto& c : cases) {
        auto r = v->Find(c.query);
        if (c.wantId.empty()) {
            ASSERT_FALSE(r.ok()) << c.query;
            EXPECT_NE(r.error().text.find(c.wantError), std::string::npos) << r.error().text;
        } else {
            ASSERT_TRUE(r.ok()) << c.query << ": " << r.error().text;
            EXPECT_EQ(r->ID, c.wantId);
        }
    }
    auto empty = v->Find("");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->item.Name, "");
}

TEST_F(EntriesTest, ADamagedRevisionFailsOnlyTheCallsThatNeedIt) {
    std::string a = add("A"), b = add("B");
    Item it;
    it.Name = "A2";
    ASSERT_TRUE(v->Put(a, it).ok());
    // Flip a bit in A's first (older) revision.
    v->file().Versions[0].Blob[30] ^= 1;
    EXPECT_TRUE(v->List().ok());
    EXPECT_EQ(v->History(a).error().text, kDecryptionFailed);
    EXPECT_TRUE(v->History(b).ok());
    // And in the newest one: every listing fails.
    v->file().Versions.back().Blob[30] ^= 1;
    EXPECT_EQ(v->List().error().text, kDecryptionFailed);
    EXPECT_EQ(v->Find("B").error().text, kDecryptionFailed);
}

TEST_F(EntriesTest, HistoryNeedsTheExactId) {
    std::string id = add("X");
    EXPECT_EQ(v->History(id.substr(0, 10)).error().text, "no such entry");
    EXPECT_EQ(v->History(id)->size(), 1u);
}

TEST_F(EntriesTest, RevisionsNumberedZeroOrBelowAreNeverListed) {
    std::string id = add("Real");
    Version odd = v->file().Versions[0];
    odd.EntryID = "odd";
    odd.N = 0;
    v->file().Versions.push_back(odd);
    EXPECT_EQ(v->List()->size(), 1u);
}

TEST(Quote, EscapesLikeAProgrammer) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"tab\tnl\n\x01\x7f", "\"tab\\tnl\\n\\x01\\x7f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"nbsp\xc2\xa0", "\"nbsp\\u00a0\""},
        {"bad\xff", "\"bad\\xff\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want);
    EXPECT_EQ(quoteList({"Title", " url"}), "[\"Title\" \" url\"]");
}

}  // namespace
}  // namespace vl
