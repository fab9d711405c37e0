// Secrets leave no copies behind: every flow of the library runs with one
// marker text as the master password, as an entry's password and as its
// notes, while the scanning allocator checks every freed block for it. A
// block freed with the marker still inside is a copy that nobody wiped. The
// sync flows also watch what signs in: the auth key as it goes on the wire
// and the server's bearer tokens.
#include <gtest/gtest.h>

#include <functional>
#include <streambuf>
#include <thread>
#include <vector>

#include "scan_allocator.h"
#include "server_process.h"
#include "test_vault.h"
#include "vault/import.h"
#include "vault/json.h"
#include "vault/sync.h"
#include "vault/vault.h"

namespace vl::test {
namespace {

// Spelled so that neither JSON nor CSV needs to escape it. The literal lives
// in read-only data, never in a heap block of the test's own.
#define VL_MARKER "mk-Q7vX9pL4rT8wZ3nB6yH2"
constexpr std::string_view kMarker = VL_MARKER;
constexpr std::string_view kEmail = "marker@example.com";

// The CSV export is read straight from static storage, so the stream keeps
// no heap copy of its own.
char kCSV[] =
    "name,url,username,password,notes\n"
    "Forum,https://forum.example.com,ann," VL_MARKER "," VL_MARKER
    "\n"
    "Shop,https://shop.example.com,ann,other," VL_MARKER "\n";

struct StaticBuf : std::streambuf {
    StaticBuf(char* b, std::size_t n) { setg(b, b, b + n); }
};

Item markedItem(std::string_view name) {
    Item it;
    it.Name = name;
    it.Username = "ann";
    it.Password = kMarker;
    it.URL = "https://example.com";
    it.Notes = kMarker;
    return it;
}

struct Step {
    const char* name;
    std::function<void()> run;
};

class FreedBlocks : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!scan::active())
            GTEST_SKIP() << "the sanitizer owns malloc here; the freed-block scan runs in the "
                            "plain build";
    }
    void TearDown() override { scan::stopWatching(); }

    // Runs the steps in order and names every step after which a freed block
    // held a watched text. A step may add texts to watch for the next ones.
    static void run(const std::vector<Step>& steps) {
        scan::reset();
        scan::watch("the marker", kMarker);
        for (const Step& s : steps) {
            s.run();
            // Read before the report is built, which allocates and frees.
            const std::size_t hits = scan::hits(), size = scan::firstHitSize();
            const char* what = scan::firstHitName();
            EXPECT_EQ(hits, 0u) << "after \"" << s.name << "\": " << hits
                                << " freed block(s) held a watched text (first of " << size
                                << " bytes, holding " << what << ")";
            scan::reset();
        }
        scan::stopWatching();
    }

    // Watches the vault's auth key in the form the requests carry it: padded
    // Base64. The encoded copy made here is wiped before it is freed.
    static void watchAuth(const char* name, const Vault& v) {
        std::string wire = base64Encode(v.Auth().bytes());
        scan::watch(name, wire);
        wipe(wire.data(), wire.size());
    }

    KDF kdf = fastKDF();
    TempDir dir;
};

TEST_F(FreedBlocks, LocalVaultFlowsWipeEveryCopy) {
    const std::string path = dir.file("vault.json");
    VaultPtr v;
    std::string id;
    run({
        {"create",
         [&] {
             VaultResult r = Create(path, kEmail, kMarker, "", &kdf);
             ASSERT_FALSE(r.error) << r.error->text;
             v = std::move(r.vault);
         }},
        {"put",
         [&] {
             auto r = v->Put("", markedItem("Mail"));
             ASSERT_TRUE(r.ok()) << r.error().text;
             id = r->id;
         }},
        {"put a new revision",
         [&] {
             Item it = markedItem("Mail");
             it.Username = "bob";
             ASSERT_TRUE(v->Put(id, it).ok());
         }},
        {"list",
         [&] {
             auto r = v->List();
             ASSERT_TRUE(r.ok()) << r.error().text;
             ASSERT_EQ(r->size(), 1u);
             EXPECT_TRUE(r->front().item.Password == kMarker);
         }},
        {"list on a thread that ends",
         [&] {
             std::thread t([&] { ASSERT_TRUE(v->List().ok()); });
             t.join();
         }},
        {"find",
         [&] {
             auto r = v->Find("mail");
             ASSERT_TRUE(r.ok()) << r.error().text;
             Entry moved = std::move(*r);
             EXPECT_TRUE(moved.item.Notes == kMarker);
         }},
        {"history",
         [&] {
             auto r = v->History(id);
             ASSERT_TRUE(r.ok()) << r.error().text;
             ASSERT_EQ(r->size(), 2u);
             std::vector<Entry> copy = *r;
             copy.erase(copy.begin());
         }},
        {"import",
         [&] {
             StaticBuf buf(kCSV, sizeof kCSV - 1);
             std::istream in(&buf);
             ImportCounts c = ImportCSV(*v, in);
             ASSERT_FALSE(c.error) << c.error->text;
             EXPECT_EQ(c.imported, 2);
         }},
        {"delete and restore",
         [&] {
             Item gone;
             gone.Name = "Mail";
             gone.Deleted = true;
             ASSERT_TRUE(v->Put(id, gone).ok());
             auto r = v->Restore(id);
             ASSERT_TRUE(r.ok()) << r.error().text;
         }},
        {"password change",
         [&] { ASSERT_TRUE(ChangeMaster(*v, Context::background(), kMarker).ok()); }},
        {"lock", [&] { v.reset(); }},
        {"unlock",
         [&] {
             auto r = Open(path, kMarker);
             ASSERT_TRUE(r.ok()) << r.error().text;
             v = std::move(*r);
             ASSERT_EQ(v->List()->size(), 3u);
         }},
        {"lock again", [&] { v.reset(); }},
    });
}

TEST_F(FreedBlocks, SyncFlowsWipeEveryCopy) {
    if (!haveServer()) GTEST_SKIP() << "built without vl-server";
    ServerProcess server(dir.file("server"), openServerFlags());
    const Context ctx = Context::background();
    VaultPtr a, b;
    std::string id;
    // Every sign-in gets a fresh token, so the test cannot know the ones the
    // flows receive; the server's tokens are 64 lower-case hex digits, a
    // shape nothing else of the client's has.
    scan::watchHexRun("a bearer token", 64);
    run({
        {"create",
         [&] {
             VaultResult r = Create(dir.file("a.json"), kEmail, kMarker, server.base(), &kdf);
             ASSERT_FALSE(r.error) << r.error->text;
             a = std::move(r.vault);
             watchAuth("the auth key", *a);
         }},
        {"register",
         [&] {
             Status reg = Register(*a, ctx, "");
             ASSERT_TRUE(reg.ok()) << reg.error().text;
         }},
        {"put and sync",
         [&] {
             auto r = a->Put("", markedItem("Mail"));
             ASSERT_TRUE(r.ok());
             id = r->id;
             SyncCounts c = Sync(*a, ctx);
             ASSERT_FALSE(c.error) << c.error->text;
             EXPECT_EQ(c.pushed, 1);
         }},
        {"join",
         [&] {
             VaultResult r = Join(ctx, dir.file("b.json"), server.base(), kEmail, kMarker);
             ASSERT_FALSE(r.error) << r.error->text;
             b = std::move(r.vault);
             ASSERT_EQ(b->List()->size(), 1u);
         }},
        {"clash settled by sync",
         [&] {
             ASSERT_TRUE(a->Put(id, markedItem("Mail a")).ok());
             ASSERT_TRUE(b->Put(id, markedItem("Mail b")).ok());
             SyncCounts first = Sync(*a, ctx);
             ASSERT_FALSE(first.error) << first.error->text;
             SyncCounts second = Sync(*b, ctx);
             ASSERT_FALSE(second.error) << second.error->text;
             EXPECT_EQ(second.pulled, 1);
             EXPECT_EQ(second.pushed, 1);
         }},
        {"password change",
         [&] {
             // The request carries the old auth key (watched) with the new.
             ASSERT_TRUE(ChangeMaster(*a, ctx, kMarker).ok());
             watchAuth("the new auth key", *a);
         }},
        {"sign in again",
         [&] {
             Status s = Relogin(*b, ctx, kMarker);
             ASSERT_TRUE(s.ok()) << s.error().text;
             SyncCounts c = Sync(*b, ctx);
             ASSERT_FALSE(c.error) << c.error->text;
         }},
        {"lock",
         [&] {
             a.reset();
             b.reset();
         }},
    });
}

}  // namespace
}  // namespace vl::test
