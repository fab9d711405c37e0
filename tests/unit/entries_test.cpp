// Entries as append-only sealed revisions: numbering, listing, lookup,
// history, trash and restore.
#include <gtest/gtest.h>

#include "result_checks.h"
#include "test_vault.h"
#include "vault/text.h"
#include "vault/vault.h"

namespace vl {
namespace {

// Each test gets its own temporary folder and a freshly created vault with the master password
// "master". Members are initialised in declaration order, so `dir`, `path` and `kdf` all exist
// before `v` is built from them.
class EntriesTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string path = dir.file("vault.json");
    KDF kdf = test::fastKDF();
    // Create receives the address of `kdf`, so `kdf` must stay declared above `v`; swapping the
    // two would hand Create an unbuilt member.
    VaultPtr v = Create(path, "me@example.com", "master", "", &kdf).vault;

    // Put with an empty id makes a new entry. On failure the helper records a non-fatal
    // expectation and returns "", so the calling test can still report its own checks.
    std::string add(const std::string& name, const std::string& password = "pw") {
        Item it;
        it.Name = name;
        it.Password = password;
        auto r = v->Put("", it);
        EXPECT_TRUE(r.ok());
        return r.ok() ? r->id : "";
    }
    // The tombstone's number, or 0 when it could not be written.
    std::int64_t remove(const std::string& id) {
        // The tombstone copies only the name from the current revision and sets Deleted. The
        // password and other fields are left empty, which TombstoneOfDeletedEntryHoldsOnlyTheName
        // checks in the stored text.
        auto found = v->Find(id);
        EXPECT_TRUE(found.ok()) << id;
        if (!found.ok()) return 0;
        Item tomb;
        tomb.Name = found->item.Name;
        tomb.Deleted = true;
        // Put with an existing id appends the next revision. For an entry made by add() that is
        // revision 2, so this returns 2.
        auto r = v->Put(id, tomb);
        EXPECT_TRUE(r.ok());
        return r.ok() ? r->n : 0;
    }
    // Keeps the order of the entries given, so tests can compare List's sort order directly.
    std::vector<std::string> names(const std::vector<Entry>& es) {
        std::vector<std::string> out;
        for (const Entry& e : es) out.push_back(e.item.Name);
        return out;
    }
};

// Ids are 24 lowercase hex characters. A second Put on the same id is numbered 2, latestN reports
// that highest number, and an unknown id reports 0.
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

// The bad id ends in a newline, so the error shows it quoted with the newline escaped as \n.
// Comparing the file's bytes before and after proves the failed Put wrote nothing.
TEST_F(EntriesTest, PutOnUnknownIdFailsAndWritesNothing) {
    std::string before = test::slurp(path);
    Item it;
    it.Name = "x";
    auto r = v->Put("ffff\n", it);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "no such entry \"ffff\\n\"");
    EXPECT_EQ(test::slurp(path), before);
}

// After the tombstone (revision 2) the entry leaves List but appears in Trash with N 2 and its
// name. History keeps both revisions in order: live, then deleted.
TEST_F(EntriesTest, TombstonesMoveEntriesToTheTrashAndBack) {
    std::string id = add("Bank");
    EXPECT_EQ(remove(id), 2);
    VL_ASSERT_OK(listed, v->List());
    EXPECT_TRUE(listed.empty());
    auto trash = v->Trash();
    ASSERT_TRUE(trash.ok());
    ASSERT_EQ(trash->size(), 1u);
    EXPECT_EQ((*trash)[0].N, 2);
    EXPECT_EQ((*trash)[0].item.Name, "Bank");
    auto h = v->History(id);
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(h->size(), 2u);
    EXPECT_FALSE((*h)[0].item.Deleted);
    EXPECT_TRUE((*h)[1].item.Deleted);

    // The lower-case "bank" still finds "Bank", so Restore matches names without regard to case.
    // It appends revision 3, and the password comes back although the tombstone held none.
    auto restored = v->Restore("bank");
    ASSERT_TRUE(restored.ok());
    EXPECT_EQ(restored->n, 3);
    auto live = v->Find(id);
    ASSERT_TRUE(live.ok());
    EXPECT_EQ(live->item.Password, "pw");
    // Once restored, the entry is live again, so a second Restore finds nothing to match.
    EXPECT_EQ(test::errorText(v->Restore("bank")), "no entry matches \"bank\"");
}

TEST_F(EntriesTest, TombstoneOfDeletedEntryHoldsOnlyTheName) {
    std::string id = add("Solo");
    remove(id);
    // The tombstone is the last revision written. Decrypting it directly shows that only the name
    // and the deleted flag were sealed.
    const Version& last = v->file().Versions.back();
    auto item = v->decrypt(last);
    ASSERT_TRUE(item.ok());
    EXPECT_EQ(json::encodeSecret(*item), "{\"name\":\"Solo\",\"deleted\":true}");
}

// Sorting is by raw bytes, with no case folding: 'A' (0x41) and 'B' come before 'a' (0x61) and
// 'b', and "é" (lead byte 0xC3) comes last.
TEST_F(EntriesTest, ListSortsByBytes) {
    for (auto n : {"b", "A", "a", "\xc3\xa9", "B"}) add(n);
    VL_ASSERT_OK(list, v->List());
    EXPECT_EQ(names(list), (std::vector<std::string>{"A", "B", "a", "b", "\xc3\xa9"}));
}

TEST_F(EntriesTest, FindMatchesIdsPrefixesAndFoldedNames) {
    // Two entries whose ids share their first six characters, made with
    // chosen ids so the prefix cases do not hang on random draws.
    const std::string mail = "5b65203a47e5172be187793e", mail2 = "5b6520ffffffffffffffffff";
    for (const auto& [id, name] : {std::pair{mail, "Mail"}, std::pair{mail2, "mail"}}) {
        Item it;
        it.Name = name;
        // append files revision 1 under the chosen id rather than a random one; Save is then
        // called separately to write these revisions to the file.
        auto r = v->append(id, it);
        ASSERT_TRUE(r.ok()) << r.error().text;
        EXPECT_EQ(r->n, 1);
    }
    ASSERT_TRUE(v->Save().ok());
    std::string strasse =
                    add("Stra\xc3\x9f"
                        "e"),
                kelvin =
                    add("\xe2\x84\xaa"
                        "ey");
    add("");
    // wantError is checked only when wantId is empty.
    struct Case {
        std::string query;
        std::string wantId;  // empty: an error
        std::string wantError;
    } cases[] = {
        {mail, mail, ""},
        {mail2, mail2, ""},
        {"5b65203", mail, ""},  // a prefix of one id only
        {"5b6520f", mail2, ""},
        {"5b65", "", "\"5b65\" is ambiguous (2 matches); use the id"},
        {"5b6520", "", "\"5b6520\" is ambiguous (2 matches); use the id"},
        {"5b6", "", "no entry matches \"5b6\""},  // prefixes start at four characters
        {"MAIL", "", "\"MAIL\" is ambiguous (2 matches); use the id"},
        {"STRA\xc3\x9f"
         "E",
         strasse, ""},
        {"key", kelvin, ""},  // the Kelvin sign folds to k
        {"nothing\t", "", "no entry matches \"nothing\\t\""},
    };
    // "5b65203" matches only `mail`, because `mail2` has 'f' at that position. "5b6520" is shared
    // by both ids, so it is ambiguous. "MAIL" folds to both "Mail" and "mail".
    for (const auto& c : cases) {
        auto r = v->Find(c.query);
        if (c.wantId.empty()) {
            ASSERT_FALSE(r.ok()) << c.query;
            EXPECT_EQ(r.error().text, c.wantError);
        } else {
            ASSERT_TRUE(r.ok()) << c.query << ": " << r.error().text;
            EXPECT_EQ(r->ID, c.wantId);
        }
    }
    // An empty query resolves to the entry whose name is "" and does not fail; the check here is
    // the name of the entry found.
    auto empty = v->Find("");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->item.Name, "");
}

// Revisions are filed in the order A1, B1, A2. Damaging A1 breaks only History(a), because List
// needs just each entry's newest revision.
TEST_F(EntriesTest, ADamagedRevisionFailsOnlyTheCallsThatNeedIt) {
    std::string a = add("A"), b = add("B");
    Item it;
    it.Name = "A2";
    ASSERT_TRUE(v->Put(a, it).ok());
    // Flip a bit in A's first (older) revision.
    v = test::reopenEdited(*v, "master", [](File& f) { f.Versions[0].Blob[30] ^= 1; });
    EXPECT_TRUE(v->List().ok());
    EXPECT_EQ(test::errorText(v->History(a)), kDecryptionFailed);
    EXPECT_TRUE(v->History(b).ok());
    // And in the newest one: every listing fails.
    v = test::reopenEdited(*v, "master", [](File& f) { f.Versions.back().Blob[30] ^= 1; });
    EXPECT_EQ(test::errorText(v->List()), kDecryptionFailed);
    EXPECT_EQ(test::errorText(v->Find("B")), kDecryptionFailed);
}

// Unlike Find, History accepts no prefix: the first 10 characters of a real id give "no such
// entry".
TEST_F(EntriesTest, HistoryNeedsTheExactId) {
    std::string id = add("X");
    EXPECT_EQ(test::errorText(v->History(id.substr(0, 10))), "no such entry");
    VL_ASSERT_OK(history, v->History(id));
    EXPECT_EQ(history.size(), 1u);
}

// A copy of a real revision is added under the id "odd" with number 0; List still returns only the
// one real entry.
TEST_F(EntriesTest, RevisionsNumberedZeroOrBelowAreNeverListed) {
    std::string id = add("Real");
    v = test::reopenEdited(*v, "master", [](File& f) {
        Version odd = f.Versions[0];
        odd.EntryID = "odd";
        odd.N = 0;
        f.Versions.push_back(odd);
    });
    VL_ASSERT_OK(list, v->List());
    EXPECT_EQ(list.size(), 1u);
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
    // quoteList quotes each item and joins them with spaces inside brackets; a leading space stays
    // inside its quotes.
    EXPECT_EQ(quoteList({"Title", " url"}), "[\"Title\" \" url\"]");
}

}  // namespace
}  // namespace vl
