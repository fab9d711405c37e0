// Master password change, and signing in again on another device.
#include "support/devices.h"
#include "sync/wire.h"
#include "vault/crypto.h"

namespace vl::test {
namespace {

// Differs from kMaster, so a successful Open or Relogin shows which password a vault now answers
// to.
constexpr std::string_view kNewMaster = "a new master password";

// Each test gets a fresh vl-server and proxy from Devices.
class PasswordE2E : public Devices {};

// A changes the master password; B is refused with the hint until `Relogin`
// with the new password, which keeps B's unpushed edits.
TEST_F(PasswordE2E, ChangeOnOneDeviceAndSignInAgainOnTheOther) {
    // A pushes the two versions of E; B then joins and adds F locally without syncing it.
    VaultPtr a = create("a.json");
    std::string e = put(*a, "", item("E", "one"));
    put(*a, e, item("E", "two"));
    syncExpect(*a, 2, 0);
    VaultPtr b = join("b.json");
    std::string f = put(*b, "", item("F", "made on B before the change"));

    // After the change, the old password fails to decrypt A's file, the new one opens it, and
    // every stored version still decrypts; the reopened A has nothing to push or pull.
    Status changed = ChangeMaster(*a, ctx, kNewMaster);
    ASSERT_TRUE(changed.ok()) << changed.error().text;
    auto oldOpen = Open(a->path(), kMaster);
    ASSERT_FALSE(oldOpen.ok());
    EXPECT_EQ(oldOpen.error().text, kDecryptionFailed);
    auto reopened = Open(a->path(), kNewMaster);
    ASSERT_TRUE(reopened.ok());
    for (const Version& v : (*reopened)->file().Versions) EXPECT_TRUE((*reopened)->decrypt(v).ok());
    syncExpect(**reopened, 0, 0);

    // B still holds the old auth key, so the server refuses it with 401, and the error ends with
    // the relogin hint.
    SyncCounts refused = Sync(*b, ctx);
    ASSERT_TRUE(refused.error);
    EXPECT_TRUE(refused.error->text.ends_with(kReloginHint)) << refused.error->text;
    EXPECT_EQ(refused.error->status, 401);

    // A failed Relogin must leave B's file byte for byte as it was.
    std::string fileBefore = slurp(b->path());
    Status wrong = Relogin(*b, ctx, kMaster);  // the old password no longer signs in
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(slurp(b->path()), fileBefore);

    // Relogin with the new password keeps B's revisions and cursor and adopts A's new header. The
    // 3 versions are E's two and the unpushed F.
    Time cursor = b->file().Cursor;
    auto revisions = revisionSet(*b);
    Status again = Relogin(*b, ctx, kNewMaster);
    ASSERT_TRUE(again.ok()) << again.error().text;
    EXPECT_EQ(revisionSet(*b), revisions);
    EXPECT_EQ(b->file().Cursor, cursor);
    EXPECT_EQ(b->header(), (*reopened)->header());
    EXPECT_FALSE(Open(b->path(), kMaster).ok());
    auto bOpen = Open(b->path(), kNewMaster);
    ASSERT_TRUE(bOpen.ok());
    EXPECT_EQ((*bOpen)->file().Versions.size(), 3u);

    // B pushes F and A pulls it, so the edit made before the change survives.
    syncExpect(*b, 1, 0);
    syncExpect(**reopened, 0, 1);
    EXPECT_EQ(current(**reopened, f), item("F", "made on B before the change"));
}

// Changing to the same password still makes a new salt, wrapped key and auth key, and resets the
// KDF parameters from the fastKDF that create used to the NewKDF defaults; the email stays.
TEST_F(PasswordE2E, SamePasswordStillMakesNewKeys) {
    VaultPtr a = create("a.json");
    Header before = a->header();
    Key oldAuth = a->Auth().clone();
    // The log is cleared so that ChangeMaster's requests are the only ones counted.
    proxy->clearLog();
    ASSERT_TRUE(ChangeMaster(*a, ctx, kMaster).ok());
    EXPECT_NE(a->header().Kdf.Salt, before.Kdf.Salt);
    EXPECT_NE(a->header().WrappedKey, before.WrappedKey);
    EXPECT_EQ(a->header().Email, before.Email);
    EXPECT_FALSE(a->Auth() == oldAuth);
    KDF defaults = NewKDF();
    EXPECT_EQ(a->header().Kdf.Time, defaults.Time);
    EXPECT_EQ(a->header().Kdf.MemKiB, defaults.MemKiB);
    EXPECT_EQ(a->header().Kdf.Threads, defaults.Threads);

    ASSERT_EQ(proxy->requests().size(), 1u);
    EXPECT_EQ(proxy->requests()[0], "POST /v1/password");
    // The body's keys are in the order auth, email, header, old, and both auth keys are base64.
    std::string want = "{\"auth\":\"" + base64Encode(a->Auth().bytes()) + "\",\"email\":" + "\"" +
                       std::string(kEmail) + "\",\"header\":" + json::encode(a->header()) +
                       ",\"old\":\"" + base64Encode(oldAuth.bytes()) + "\"}";
    EXPECT_EQ(proxy->bodies()[0], want);
    syncExpect(*a, 0, 0);  // the server took the new auth key
}

// The hook answers 403 to /v1/password alone and forwards every other path, so the refusal must
// leave A's header and file unchanged.
TEST_F(PasswordE2E, RefusedChangeChangesNothing) {
    VaultPtr a = create("a.json");
    proxy->setHook([](const httplib::Request& r, httplib::Response& w) {
        if (r.path != "/v1/password") return false;
        w.status = 403;
        w.set_content("old auth key does not match", "text/plain");
        return true;
    });
    Header before = a->header();
    std::string file = slurp(a->path());
    Status s = ChangeMaster(*a, ctx, kNewMaster);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text,
              "POST " + proxy->base() + "/v1/password: 403 old auth key does not match");
    EXPECT_EQ(a->header(), before);
    EXPECT_EQ(slurp(a->path()), file);
    // The hook is removed so that the closing sync reaches the server, which still accepts the old
    // auth key.
    proxy->setHook(nullptr);
    syncExpect(*a, 0, 0);
}

// The vault is created with an empty address and no server exists, yet ChangeMaster succeeds on
// its own file; Relogin is expected to fail for it.
TEST(PasswordLocal, NoRequestAndANewHeader) {
    TempDir dir;
    KDF kdf = fastKDF();
    VaultResult v = Create(dir.file("v.json"), kEmail, kMaster, "", &kdf);
    ASSERT_FALSE(v.error);
    auto e = v.vault->Put("", item("E", "n"));
    ASSERT_TRUE(e.ok());
    ASSERT_TRUE(ChangeMaster(*v.vault, Context::background(), kNewMaster).ok());
    auto onDisk = read(dir.file("v.json"));
    ASSERT_TRUE(onDisk.ok());
    EXPECT_NE((*onDisk)->header().Kdf.Salt, kdf.Salt);
    EXPECT_FALSE(Open(dir.file("v.json"), kMaster).ok());
    auto reopened = Open(dir.file("v.json"), kNewMaster);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(current(**reopened, e->id), item("E", "n"));
    EXPECT_FALSE(Relogin(*v.vault, Context::background(), kNewMaster).ok());
}

}  // namespace
}  // namespace vl::test
