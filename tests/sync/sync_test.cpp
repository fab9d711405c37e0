// Synchronisation end to end: devices of one account on a real vl-server.
#include <sys/stat.h>

#include <thread>

#include "result_checks.h"
#include "support/devices.h"
#include "sync/wire.h"
#include "vault/crypto.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

// Pushes and pulls share one path and differ only by method, so the proxy hooks below tell them
// apart with these two checks.
bool isPush(const httplib::Request& r) {
    return r.method == "PUT" && r.path == "/v1/versions";
}
bool isPull(const httplib::Request& r) {
    return r.method == "GET" && r.path == "/v1/versions";
}

class SyncE2E : public Devices {};

// Two devices and the clash of the worked example: both change E offline,
// A syncs first, B's revision 3 loses and comes back as revision 4.
TEST_F(SyncE2E, WorkedExampleOfAClash) {
    // A writes E1 and E2 and pushes both, and B joins holding those two, so both devices share one
    // base before they change E offline.
    VaultPtr a = create("a.json");
    std::string e = put(*a, "", item("E", "first"));
    put(*a, e, item("E", "second"));
    syncExpect(*a, 2, 0);
    VaultPtr b = join("b.json");
    ASSERT_EQ(b->file().Versions.size(), 2u);
    syncExpect(*a, 0, 0);  // A's cursor now stands at E2's server time, like B's
    EXPECT_EQ(a->file().Cursor, b->file().Cursor);

    Item aItem = item("E", "second", "new password");
    Item bItem = item("E", "new notes");
    put(*a, e, aItem);
    put(*b, e, bItem);

    // A pushes its E3 first. B then pulls A's E3, finds its own E3 clashing, and pushes its item
    // again as E4, which is why B counts one push and one pull. A's last sync only pulls that E4.
    syncExpect(*a, 1, 0);
    syncExpect(*b, 1, 1);
    syncExpect(*a, 0, 1);

    EXPECT_EQ(revisionSet(*a), revisionSet(*b));
    for (Vault* v : {a.get(), b.get()}) {
        auto h = v->History(e);
        ASSERT_TRUE(h.ok());
        ASSERT_EQ(h->size(), 4u);
        EXPECT_EQ((*h)[2].item, aItem);  // A's change survives in the history
        EXPECT_EQ((*h)[3].item, bItem);  // B's whole item is current
    }
    // Pushing does not move a cursor: B's stays at A's E3, A's moved to E4.
    EXPECT_LT(b->file().Cursor, a->file().Cursor);
}

// The same clash reached by a race: B has pulled when A pushes its E3, so the
// server refuses B's E3; B's next sync settles it.
TEST_F(SyncE2E, RaceIsRefusedThenSettled) {
    // A talks to the server directly rather than through the proxy, so the sync A runs from inside
    // the hook is not caught by that same hook.
    VaultPtr a = create("a.json", server->base());
    std::string e = put(*a, "", item("E"));
    put(*a, e, item("E", "2"));
    syncExpect(*a, 2, 0);
    VaultPtr b = join("b.json");
    put(*a, e, item("E", "from A"));
    put(*b, e, item("E", "from B"));

    bool raced = false;
    // A hook that returns false lets the request go on to the server. The raced flag makes A's
    // interleaved sync happen only once, on B's first push.
    proxy->setHook([&](const httplib::Request& r, httplib::Response&) {
        if (isPush(r) && !raced) {
            raced = true;
            SyncCounts c = Sync(*a, ctx);  // A pushes between B's pull and B's push
            EXPECT_FALSE(c.error);
            EXPECT_EQ(c.pushed, 1);
        }
        return false;
    });
    // B pulled before the hook fired, so its E3 still stands on the old base and the server
    // refuses it. Nothing is counted as pushed or pulled.
    SyncCounts c = Sync(*b, ctx);
    ASSERT_TRUE(c.error);
    EXPECT_EQ(c.pushed, 0);
    EXPECT_EQ(c.pulled, 0);
    std::string want =
        "push " + e + " v3 (run sync again to resolve): PUT " + proxy->base() + "/v1/versions: ";
    // rfind(want, 0) == 0 checks only the start of the text, because the rest of it is the
    // server's own refusal.
    EXPECT_EQ(c.error->text.rfind(want, 0), 0u) << c.error->text;

    proxy->setHook(nullptr);
    // With the hook gone, B pulls A's E3 and pushes its edit again as E4, and A then pulls that
    // E4.
    syncExpect(*b, 1, 1);
    syncExpect(*a, 0, 1);
    EXPECT_EQ(revisionSet(*a), revisionSet(*b));
    EXPECT_EQ(current(*a, e), item("E", "from B"));
    VL_ASSERT_OK(history, b->History(e));
    ASSERT_EQ(history.size(), 4u);  // E1, E2, A's E3, and B's edit again as E4
    EXPECT_EQ(history[2].item, item("E", "from A"));
}

// A sync that exchanges nothing leaves the file alone (a save replaces the
// file, so its inode changes); one that changes anything writes it.
TEST_F(SyncE2E, NoChangeSyncDoesNotRewriteTheFile) {
    VaultPtr a = create("a.json");
    std::string e = put(*a, "", item("E"));
    syncExpect(*a, 1, 0);
    syncExpect(*a, 0, 0);  // takes in its own revision's server time once
    // Each save replaces the file with a new one, so a changed inode number shows a write even
    // when the bytes would be the same.
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(stat(dir.file("a.json").c_str(), &st), 0);
        return st.st_ino;
    };
    const auto before = inode();
    // A sync that has nothing to exchange must leave the inode as it was.
    syncExpect(*a, 0, 0);
    EXPECT_EQ(inode(), before);
    put(*a, e, item("E", "changed"));
    const auto afterPut = inode();
    EXPECT_NE(afterPut, before);
    syncExpect(*a, 1, 0);
    EXPECT_NE(inode(), afterPut);
    // Reopening from disk proves that the pushed state reached the file and not only memory.
    VL_ASSERT_OK(reread, Open(dir.file("a.json"), kMaster));
    EXPECT_EQ(reread->file().Versions.size(), 2u);
}

TEST_F(SyncE2E, TwoClashesOnOneEntryAreReappliedInOrder) {
    VaultPtr a = create("a.json");
    std::string e = put(*a, "", item("E"));
    syncExpect(*a, 1, 0);
    VaultPtr b = join("b.json");
    put(*a, e, item("E", "a2"));
    put(*a, e, item("E", "a3"));
    put(*b, e, item("E", "b2"));
    put(*b, e, item("E", "b3"));
    // A pushes a2 and a3 as v2 and v3. B's b2 and b3 both clash, so B pulls two and pushes its own
    // two again as v4 and v5, in the order they were written.
    syncExpect(*a, 2, 0);
    syncExpect(*b, 2, 2);
    auto h = b->History(e);
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(h->size(), 5u);
    // The first item has no notes, hence the empty string at v1.
    const char* want[] = {"", "a2", "a3", "b2", "b3"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*h)[i].item.Notes, want[i]) << i;
    syncExpect(*a, 0, 2);
    EXPECT_EQ(revisionSet(*a), revisionSet(*b));
}

TEST_F(SyncE2E, DeletionThatLosesAClashComesBackAsADeletion) {
    VaultPtr a = create("a.json");
    std::string e = put(*a, "", item("E"));
    syncExpect(*a, 1, 0);
    VaultPtr b = join("b.json");
    put(*a, e, item("E", "edited on A"));
    put(*b, e, tombstone("E"));
    // A's edit wins v2. B's tombstone loses and comes back as v3, so the entry sits in B's trash
    // with N 3, and A's edit stays in the history at index 1.
    syncExpect(*a, 1, 0);
    syncExpect(*b, 1, 1);
    auto trash = b->Trash();
    ASSERT_TRUE(trash.ok());
    ASSERT_EQ(trash->size(), 1u);
    EXPECT_EQ(trash->front().N, 3);
    VL_ASSERT_OK(history, b->History(e));
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[1].item, item("E", "edited on A"));
    // Once A pulls the re-pushed deletion, its list has no live entries.
    syncExpect(*a, 0, 1);
    VL_ASSERT_OK(left, a->List());
    EXPECT_TRUE(left.empty());
}

TEST_F(SyncE2E, PulledRevisionWithoutServerTimeIsPushedBack) {
    VaultPtr a = create("a.json", server->base());
    std::string e = put(*a, "", item("E"));
    put(*a, "", item("F"));
    syncExpect(*a, 2, 0);
    // The rewrite touches only pull answers, so pushes still get real server times back.
    proxy->setRewrite([](const httplib::Request& r, httplib::Response& w) {
        if (!isPull(r)) return;
        // Every "serverTime":"..." becomes the zero time.
        const std::string key = "\"serverTime\":\"";
        // The search resumes right after the key, and end - at is the length of the old value, so
        // each value is replaced once and the new zero time is never matched again.
        for (auto at = w.body.find(key); at != std::string::npos; at = w.body.find(key, at)) {
            at += key.size();
            auto end = w.body.find('"', at);
            w.body.replace(at, end - at, "0001-01-01T00:00:00Z");
        }
    });
    // B joins through the proxy, so every revision it pulls carries the zero time. It treats them
    // as not yet on the server and pushes them back, after which each holds a real server time.
    // The cursor, taken from pulled times, stays zero.
    VaultResult b = Join(ctx, dir.file("b.json"), proxy->base(), kEmail, kMaster);
    ASSERT_FALSE(b.error) << b.error->text;
    EXPECT_TRUE(b.vault->file().Cursor.isZero());
    for (const Version& v : b.vault->file().Versions) EXPECT_FALSE(v.ServerTime.isZero());
    proxy->setRewrite(nullptr);
    // Once the answers are left alone, B has nothing more to exchange.
    syncExpect(*b.vault, 0, 0);
    EXPECT_EQ(revisionSet(*a), revisionSet(*b.vault));
}

TEST_F(SyncE2E, PushFailingOnTheThirdOfFive) {
    VaultPtr a = create("a.json");
    // B talks to the server directly, so its two pushes do not pass the hook that counts A's
    // pushes.
    VaultPtr b = join("b.json", server->base());
    put(*b, "", item("from B 1"));
    put(*b, "", item("from B 2"));
    syncExpect(*b, 2, 0);
    for (int i = 0; i < 5; ++i) put(*a, "", item("A" + std::to_string(i)));

    int pushes = 0;
    // Only A's third push is answered, with 409, by the proxy itself; returning true means that
    // request never reaches the server.
    proxy->setHook([&](const httplib::Request& r, httplib::Response& w) {
        if (!isPush(r) || ++pushes != 3) return false;
        w.status = 409;
        w.set_content("refused by the test\n", "text/plain");
        return true;
    });
    SyncCounts c = Sync(*a, ctx);
    // The pull still ran and brought B's two revisions, while the pushes stopped at the first
    // refusal.
    EXPECT_EQ(c.pushed, 2);
    EXPECT_EQ(c.pulled, 2);
    ASSERT_TRUE(c.error);
    // A's own five come first in its list; the two pulled ones follow.
    const Version& third = a->file().Versions[2];
    EXPECT_EQ(c.error->text, "push " + third.EntryID + " v1 (run sync again to resolve): PUT " +
                                 proxy->base() + "/v1/versions: 409 refused by the test");
    EXPECT_EQ(pushes, 3);  // the fourth and fifth were not sent

    auto onDisk = read(a->path());
    ASSERT_TRUE(onDisk.ok());
    ASSERT_EQ((*onDisk)->file().Versions.size(), 7u);
    // Memory and disk agree field by field, so the progress made before the failure was saved.
    // Indexes 0 and 1 (pushed) and 5 and 6 (pulled) hold server times; indexes 2 to 4 are still
    // unpushed, with the zero time.
    for (std::size_t i = 0; i < 7; ++i) {
        const Version& mem = a->file().Versions[i];
        const Version& disk = (*onDisk)->file().Versions[i];
        EXPECT_EQ(disk.EntryID, mem.EntryID);
        EXPECT_EQ(disk.Blob, mem.Blob);
        EXPECT_EQ(disk.ServerTime, mem.ServerTime);
        EXPECT_EQ(mem.ServerTime.isZero(), i >= 2 && i < 5) << i;
    }
    EXPECT_EQ((*onDisk)->file().Cursor, a->file().Cursor);

    proxy->setHook(nullptr);
    // The next sync pushes the remaining three, and B then pulls all five of A's.
    syncExpect(*a, 3, 0);
    syncExpect(*b, 0, 5);
    EXPECT_EQ(revisionSet(*a), revisionSet(*b));
}

TEST_F(SyncE2E, PullQueryFollowsTheCursor) {
    VaultPtr a = create("a.json");
    proxy->clearLog();
    syncExpect(*a, 0, 0);
    struct Case {
        const char* cursor;
        const char* query;
    };
    // Each query asks from one minute before the cursor, kept in the cursor's own offset, with ':'
    // and '+' percent-encoded. The last case carries the minute back across midnight and keeps the
    // nanoseconds.
    const Case cases[] = {
        {"", ""},  // never pulled: ask for everything
        {"2026-03-04T05:06:07Z", "?after=2026-03-04T05%3A05%3A07Z"},
        {"2026-01-02T03:05:05.5+01:00", "?after=2026-01-02T03%3A04%3A05.5%2B01%3A00"},
        {"2026-01-02T00:00:30.000000001-05:30", "?after=2026-01-01T23%3A59%3A30.000000001-05%3A30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cursor);
        // reopenEdited rewrites the cursor in the file and opens it again. An empty text stands
        // for the zero time, which gives a query with no after parameter.
        a = test::reopenEdited(
            *a, kMaster, [&](File& f) { f.Cursor = *c.cursor ? *parseRFC3339(c.cursor) : Time{}; });
        proxy->clearLog();
        SyncCounts s = Sync(*a, ctx);
        ASSERT_FALSE(s.error) << s.error->text;
        auto log = proxy->requests();
        // Each sync signs in first and then pulls once. Nothing is pushed, because A has no
        // unpushed revisions.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0], "POST /v1/login");
        EXPECT_EQ(log[1], std::string("GET /v1/versions") + c.query);
    }
}

TEST_F(SyncE2E, DuplicatesInOneAnswerAreTakenOnce) {
    VaultPtr a = create("a.json", server->base());
    put(*a, "", item("E"));
    put(*a, "", item("F"));
    syncExpect(*a, 2, 0);
    // Strips the outer brackets and repeats the contents, so a list [x,y] becomes [x,y,x,y].
    // Answers shorter than two characters are left as they are.
    proxy->setRewrite([](const httplib::Request& r, httplib::Response& w) {
        if (!isPull(r) || w.body.size() < 2) return;
        std::string inner = w.body.substr(1, w.body.size() - 2);
        w.body = "[" + inner + "," + inner + "]";
    });
    VaultPtr b = join("b.json");
    // B keeps each revision once, even though the answer named both twice.
    EXPECT_EQ(b->file().Versions.size(), 2u);
    EXPECT_EQ(revisionSet(*a), revisionSet(*b));
}

TEST_F(SyncE2E, OtherBlobUnderAPushedIdentityIsIgnored) {
    VaultPtr a = create("a.json");
    std::string e = put(*a, "", item("E"));
    syncExpect(*a, 1, 0);
    Bytes mine = a->file().Versions[0].Blob;
    Time recorded = a->file().Versions[0].ServerTime;
    // Offset 8 is the length of "blob":", so the first character of the first blob is swapped
    // between A and B. That gives a different blob under the same entry and number.
    proxy->setRewrite([](const httplib::Request& r, httplib::Response& w) {
        if (!isPull(r)) return;
        auto at = w.body.find("\"blob\":\"");
        if (at == std::string::npos) return;
        char& c = w.body[at + 8];
        c = c == 'A' ? 'B' : 'A';
    });
    // The altered blob is neither taken nor counted, and A keeps its own.
    syncExpect(*a, 0, 0);
    EXPECT_EQ(a->file().Versions.size(), 1u);
    EXPECT_EQ(a->file().Versions[0].Blob, mine);
    EXPECT_EQ(a->file().Cursor, recorded);  // the cursor still moves to its server time
}

// A pull answer that is not a list of good revisions changes nothing.
TEST_F(SyncE2E, BadPullAnswerChangesNothing) {
    VaultPtr a = create("a.json");
    put(*a, "", item("E"));
    syncExpect(*a, 1, 0);
    put(*a, "", item("unpushed"));
    // In order, the answers are: an object instead of a list, a bare string, an empty entry id, a
    // number of zero, a negative number, and a list with a non-object element.
    const char* answers[] = {
        R"({"entryId":"x","n":1})",
        R"("versions")",
        R"([{"entryId":"","n":1,"blob":"AA==","serverTime":"2026-01-01T00:00:00Z"}])",
        R"([{"entryId":"abc","n":0,"blob":"AA==","serverTime":"2026-01-01T00:00:00Z"}])",
        R"([{"entryId":"abc","n":-4,"blob":"AA==","serverTime":"2026-01-01T00:00:00Z"}])",
        R"([{"entryId":"abc","n":1,"blob":"AA==","serverTime":"2026-01-01T00:00:00Z"},7])",
    };
    std::string before = slurp(a->path());
    auto setBefore = revisionSet(*a);
    Time cursor = a->file().Cursor;
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        // Answers every pull itself with the bad body, without asking the server.
        proxy->setHook([&](const httplib::Request& r, httplib::Response& w) {
            if (!isPull(r)) return false;
            w.set_content(answer, "application/json");
            return true;
        });
        // The pull fails before anything is pushed. The unpushed revision stays unpushed, and the
        // file keeps its exact bytes.
        SyncCounts c = Sync(*a, ctx);
        EXPECT_TRUE(c.error);
        EXPECT_EQ(c.pushed, 0);
        EXPECT_EQ(c.pulled, 0);
        EXPECT_EQ(revisionSet(*a), setBefore);
        EXPECT_EQ(a->file().Cursor, cursor);
        EXPECT_EQ(slurp(a->path()), before);
    }
}

// A clashing local revision that does not open: the sync fails, and nothing
// of that pass stays in memory, so an edit set aside before it is not lost
// when the vault is saved next.
TEST_F(SyncE2E, UndecryptableClashDiscardsThePass) {
    VaultPtr a = create("a.json");
    std::string e = put(*a, "", item("E"));
    std::string g = put(*a, "", item("G"));
    syncExpect(*a, 2, 0);
    VaultPtr b = join("b.json");
    put(*a, e, item("E", "a"));
    put(*a, g, item("G", "a"));
    // A's second revisions of E and G reach the server, so B's own E2 and G2 will both clash.
    syncExpect(*a, 2, 0);
    put(*b, e, item("E", "b keeps this"));
    put(*b, g, item("G", "b"));
    // B's G2 no longer opens.
    b = test::reopenEdited(*b, kMaster, [](File& f) { f.Versions.back().Blob[30] ^= 1; });

    auto setBefore = revisionSet(*b);
    Time cursor = b->file().Cursor;
    // The checks below show that the whole pass was dropped: the same revisions, the same cursor,
    // and each v2 still with the zero server time.
    SyncCounts c = Sync(*b, ctx);
    ASSERT_TRUE(c.error);
    EXPECT_EQ(c.error->text, kDecryptionFailed);
    EXPECT_EQ(c.pushed, 0);
    EXPECT_EQ(c.pulled, 0);
    EXPECT_EQ(revisionSet(*b), setBefore);
    EXPECT_EQ(b->file().Cursor, cursor);
    for (const Version& v : b->file().Versions)
        if (v.N == 2) {
            EXPECT_TRUE(v.ServerTime.isZero());
        }
    // Saving after the failure and reopening shows B's edit of E as current.
    ASSERT_TRUE(b->Save().ok());
    auto reopened = Open(b->path(), kMaster);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(current(**reopened, e), item("E", "b keeps this"));
}

TEST_F(SyncE2E, SignInRefusals) {
    VaultPtr a = create("a.json");
    struct Case {
        int status;
        bool hint;
    };
    // Only 401 earns the relogin hint; 403 and 404 get the plain text.
    for (Case c : {Case{401, true}, Case{403, false}, Case{404, false}}) {
        SCOPED_TRACE(c.status);
        proxy->setHook([&](const httplib::Request& r, httplib::Response& w) {
            if (r.path != "/v1/login") return false;
            w.status = c.status;
            w.set_content("no\n", "text/plain");
            return true;
        });
        SyncCounts s = Sync(*a, ctx);
        ASSERT_TRUE(s.error);
        std::string plain =
            "POST " + proxy->base() + "/v1/login: " + std::to_string(c.status) + " no";
        EXPECT_EQ(s.error->text, c.hint ? plain + std::string(kReloginHint) : plain);
        // Checks the hint's own wording, so a change to kReloginHint shows up here as well.
        EXPECT_EQ(s.error->text.ends_with(" (if the master password was changed on another "
                                          "device, run 'vl login' here)"),
                  c.hint);
    }
}

TEST_F(SyncE2E, LocalOnlyVault) {
    KDF kdf = fastKDF();
    // An empty server makes the vault local-only, and Sync refuses it with the text below.
    VaultResult v = Create(dir.file("local.json"), kEmail, kMaster, "", &kdf);
    ASSERT_FALSE(v.error);
    SyncCounts c = Sync(*v.vault, ctx);
    ASSERT_TRUE(c.error);
    EXPECT_EQ(c.error->text, "local-only vault: nothing to sync");
}

// Servers that are down or silent: the sync fails at sign-in and the vault
// file is untouched.
TEST(SyncUnreachable, DeadAndSilentServers) {
    TempDir dir;
    SilentServer silent;
    struct Case {
        std::string server;
        std::chrono::milliseconds deadline;
        std::string wantEnd;
    };
    // The dead port refuses the connection at once, so no deadline is set, and wantEnd is empty,
    // which any text ends with. The silent server never answers, so only the 400 ms deadline ends
    // that sync.
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(deadPort()), 0ms, ""},
        {silent.base(), 400ms, "context deadline exceeded"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        KDF kdf = fastKDF();
        std::string path = dir.file("v" + std::to_string(i++) + ".json");
        VaultResult v = Create(path, kEmail, kMaster, c.server, &kdf);
        ASSERT_FALSE(v.error);
        std::string before = slurp(path);
        // A zero deadline means a context without a timeout.
        auto ctx = c.deadline.count() ? Context::background().withTimeout(c.deadline)
                                      : Context::background();
        auto start = std::chrono::steady_clock::now();
        SyncCounts s = Sync(*v.vault, ctx);
        // Both failures must come well inside three seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        ASSERT_TRUE(s.error);
        EXPECT_EQ(s.error->text.rfind("POST " + c.server + "/v1/login: ", 0), 0u) << s.error->text;
        EXPECT_TRUE(s.error->text.ends_with(c.wantEnd)) << s.error->text;
        // The failed sign-in leaves the file byte for byte as it was.
        EXPECT_EQ(slurp(path), before);
    }
}

}  // namespace
}  // namespace vl::test
