// App headless: an in-memory clipboard, a hand-driven timer, cheap key
// derivation and a vault path in a temporary folder.
#include "app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <set>

#include "fixtures.h"
#include "result_checks.h"

namespace vl::desktop {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;

constexpr const char* kMaster = "correct horse battery staple";
constexpr const char* kDecryptionError =
    "decryption failed (wrong master password or corrupt data)";

class AppTest : public ::testing::Test {
  protected:
    // Members are initialised in declaration order, so dir_ exists before vaultPath_ is taken from
    // it and VL_VAULT is set before any App is built; reordering the member list would break this.
    AppTest()
        : vaultPath_(dir_.file("vault.json")),
          env_("VL_VAULT", vaultPath_),
          clipboard_(std::make_shared<MemoryClipboard>()),
          timer_(std::make_shared<ManualTimer>()) {}

    // The 2-second quiet sync deadline is what SaveReturnsAfterTheDeadlineWhenTheServerStalls
    // measures against; fastKDF keeps every Setup and Unlock cheap.
    AppOptions options() {
        AppOptions o;
        o.clipboard = clipboard_;
        o.timer = timer_;
        o.kdf = test::fastKDF();
        o.quietSyncDeadline = 2s;
        return o;
    }

    // The App is built on first use, after env_ has set VL_VAULT, and the same instance then
    // serves the rest of the test.
    App& app() {
        if (!app_) app_ = std::make_unique<App>(options());
        return *app_;
    }

    // An empty server address makes a local-only vault, the sort whose Sync answers "local-only
    // vault".
    void setupLocal() { ASSERT_TRUE(app().Setup("me@example.com", kMaster, "", "", false).ok()); }

    // A vault made by the library that records a server address, opened by App.
    void openWithServer(const std::string& server) {
        // The file is written by the library's Create, not by App, so the Unlock below shows App
        // opening a vault it did not make, server address included.
        KDF kdf = test::fastKDF();
        VaultResult made = Create(vaultPath_, "me@example.com", kMaster, server, &kdf);
        ASSERT_TRUE(made.ok());
        ASSERT_TRUE(app().Unlock(kMaster).ok());
    }

    test::TempDir dir_;
    std::string vaultPath_;
    ScopedEnv env_;
    std::shared_ptr<MemoryClipboard> clipboard_;
    std::shared_ptr<ManualTimer> timer_;
    std::unique_ptr<App> app_;
};

// -- vault path

TEST(AppPath, FollowsVaultVariableThenHome) {
    // std::nullopt means the variable is unset, which the cases keep apart from set to the empty
    // string.
    struct Case {
        std::optional<std::string> vaultVar, home;
        std::string want;
    };
    // A non-empty VL_VAULT is returned verbatim; otherwise the path is HOME plus
    // .config/vestrel/vault.json with HOME normalised, e.g. "/home/./u/../w" gives "/home/w/...",
    // and an empty or unset HOME leaves the path relative.
    const Case cases[] = {
        {"/srv/v.json", "/home/u", "/srv/v.json"},
        {"rel/../x//v.json", "/home/u", "rel/../x//v.json"},  // used unchanged
        {"", "/home/u", "/home/u/.config/vestrel/vault.json"},
        {std::nullopt, "/home/u/", "/home/u/.config/vestrel/vault.json"},
        {std::nullopt, "/home/./u/../w", "/home/w/.config/vestrel/vault.json"},
        {std::nullopt, "/", "/.config/vestrel/vault.json"},
        {std::nullopt, std::nullopt, ".config/vestrel/vault.json"},
        {"", "", ".config/vestrel/vault.json"},
    };
    for (const Case& c : cases) {
        // Both variables are restored when the iteration ends, so each case starts from a clean
        // environment.
        ScopedEnv vault("VL_VAULT", c.vaultVar);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(App::path(), c.want)
            << c.vaultVar.value_or("(unset)") << " / " << c.home.value_or("(unset)");
    }
}

// -- vault access

TEST_F(AppTest, ExistsLooksOnlyAtTheFileSystem) {
    EXPECT_FALSE(app().Exists());
    setupLocal();
    EXPECT_TRUE(app().Exists());
    app().Lock();
    EXPECT_TRUE(app().Exists());

    // VL_VAULT is changed after the App exists, and Exists follows it, so the path is looked up on
    // every call rather than fixed at construction.
    ScopedEnv elsewhere("VL_VAULT", dir_.file("folder"));
    std::filesystem::create_directory(dir_.file("folder"));
    EXPECT_TRUE(app().Exists());  // a directory counts as a vault
    // The directory passes Exists but cannot be unlocked, and the failure leaves the slot locked.
    Status unlock = app().Unlock(kMaster);
    ASSERT_FALSE(unlock.ok());
    EXPECT_EQ(vl::test::errorText(app().List()), "locked");
}

TEST_F(AppTest, SetupLocalCreatesAndOpensIgnoringTheCode) {
    // A non-empty code with no server is ignored, not refused.
    ASSERT_TRUE(app().Setup("me@example.com", kMaster, "", "some-code", false).ok());
    EXPECT_TRUE(std::filesystem::exists(vaultPath_));
    auto list = app().List();
    ASSERT_TRUE(list.ok());
    EXPECT_TRUE(list->empty());
    // Sync on a local-only vault succeeds and returns that text as its result.
    EXPECT_EQ(vl::test::textOrError(app().Sync()), "local-only vault");
}

TEST_F(AppTest, SetupOverAnExistingFileFailsAndLocks) {
    setupLocal();
    // The second Setup fails on the existing file and, in doing so, closes the vault the first one
    // opened.
    Status again = app().Setup("me@example.com", kMaster, "", "", false);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text, vaultPath_ + " already exists");
    EXPECT_EQ(vl::test::errorText(app().List()), "locked");
}

TEST_F(AppTest, UnlockFailuresEmptyTheSlot) {
    setupLocal();
    ASSERT_TRUE(app().Save("", "mail", "me", "pw", "", "").ok());

    // A failed Unlock throws away the vault that was already open, not just the attempt.
    Status wrong = app().Unlock("not the password");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().text, kDecryptionError);
    EXPECT_EQ(vl::test::errorText(app().List()), "locked");

    ASSERT_TRUE(app().Unlock(kMaster).ok());
    VL_ASSERT_OK(list, app().List());
    ASSERT_EQ(list.size(), 1u);

    // With the file gone the error text is not fixed, only non-empty, and the slot is emptied
    // again.
    ScopedEnv missing("VL_VAULT", dir_.file("missing.json"));
    Status absent = app().Unlock(kMaster);
    ASSERT_FALSE(absent.ok());
    EXPECT_FALSE(absent.error().text.empty());
    EXPECT_EQ(vl::test::errorText(app().List()), "locked");
}

TEST_F(AppTest, EveryEntryOperationAnswersLockedAfterLock) {
    setupLocal();
    app().Lock();
    app().Lock();  // twice in a row is fine
    // need() is the shared check the entry operations go through, and it gives the same "locked"
    // text.
    EXPECT_EQ(vl::test::errorText(app().need()), "locked");
    const std::vector<std::pair<const char*, std::string>> answers = {
        {"List", vl::test::errorText(app().List())},
        {"Get", vl::test::errorText(app().Get("x"))},
        {"History", vl::test::errorText(app().History("x"))},
        {"Save", vl::test::errorText(app().Save("", "n", "", "", "", ""))},
        {"Delete", vl::test::errorText(app().Delete("x"))},
        {"Sync", vl::test::errorText(app().Sync())},
    };
    for (const auto& [op, text] : answers) EXPECT_EQ(text, "locked") << op;
    // Operations that need no vault still work.
    EXPECT_TRUE(app().Copy("x", false).ok());
    EXPECT_EQ(app().Generate(3).size(), 3u);
}

// -- entries

TEST_F(AppTest, SaveGetListAndHistory) {
    setupLocal();
    auto id = app().Save("", "GitHub", "octo", "s3cret", "https://github.com", "notes");
    ASSERT_TRUE(id.ok());
    // Ids are 24 lowercase hex digits.
    EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{24}")));

    // Lookup by name ignores case: "github" finds "GitHub".
    auto got = app().Get("github");  // names match without regard to case
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->ID, *id);
    // Revisions are numbered from 1 and At holds UTC to the second with a trailing Z.
    EXPECT_EQ(got->N, 1);
    EXPECT_EQ(got->Password, "s3cret");
    EXPECT_TRUE(std::regex_match(got->At, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << got->At;

    auto listed = app().List();
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].Password, "");  // never from List
    EXPECT_EQ((*listed)[0].Username, "octo");

    // Saving under an existing id adds revision 2 and returns the same id.
    ASSERT_EQ(
        vl::test::textOrError(app().Save(*id, "GitHub", "octo", "n3w", "https://github.com", "")),
        *id);
    ASSERT_TRUE(app().Delete(id->substr(0, 4)).ok());  // an id prefix of 4

    // History still answers for the full id after the delete and lists every revision in order,
    // the tombstone included as revision 3.
    auto history = app().History(*id);
    ASSERT_TRUE(history.ok());
    ASSERT_EQ(history->size(), 3u);
    EXPECT_EQ((*history)[0].Password, "s3cret");
    EXPECT_EQ((*history)[1].Password, "n3w");
    const View& tomb = (*history)[2];
    EXPECT_EQ(tomb.N, 3);
    EXPECT_EQ(tomb.Name, "GitHub");
    // The tombstone keeps the name but blanks username, password, URL and notes.
    EXPECT_EQ(tomb.Username + std::string(tomb.Password.view()) + tomb.URL +
                  std::string(tomb.Notes.view()),
              "");

    VL_ASSERT_OK(left, app().List());
    EXPECT_TRUE(left.empty());
    // Once deleted, the entry no longer matches Get or Delete, and History by an 8-character
    // prefix fails with a different text, so History resolves prefixes only among live entries.
    EXPECT_EQ(vl::test::errorText(app().Get(*id)), "no entry matches \"" + *id + "\"");
    EXPECT_EQ(vl::test::errorText(app().Delete(*id)), "no entry matches \"" + *id + "\"");
    EXPECT_EQ(vl::test::errorText(app().History(id->substr(0, 8))), "no such entry");
}

TEST_F(AppTest, SaveAndGetErrorsPassThrough) {
    setupLocal();
    // Saving under an unknown id is refused rather than creating a new entry.
    EXPECT_EQ(vl::test::errorText(app().Save("abc", "n", "", "", "", "")), "no such entry \"abc\"");
    ASSERT_TRUE(app().Save("", "Twin", "a", "", "", "").ok());
    ASSERT_TRUE(app().Save("", "twin", "b", "", "", "").ok());
    // "Twin" and "twin" clash under case-insensitive matching, so the error gives the count and
    // asks for the id.
    EXPECT_EQ(vl::test::errorText(app().Get("TWIN")),
              "\"TWIN\" is ambiguous (2 matches); use the id");
    auto stored = app().Save("", "", "", "", "", "");  // an empty name is stored unchanged
    ASSERT_TRUE(stored.ok());
    VL_ASSERT_OK(got, app().Get(*stored));
    EXPECT_EQ(got.Name, "");
    VL_ASSERT_OK(list, app().List());
    // The three entries are the two twins and the unnamed one.
    EXPECT_EQ(list.size(), 3u);
}

TEST_F(AppTest, DeleteByUniqueNameWritesTombstoneUnderFullId) {
    setupLocal();
    auto id = app().Save("", "Bank", "me", "pw", "", "");
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(app().Delete("bank").ok());
    auto history = app().History(*id);
    ASSERT_TRUE(history.ok());
    ASSERT_EQ(history->size(), 2u);
    // The tombstone is filed under the entry's full id even though Delete was given its name.
    EXPECT_EQ((*history)[1].ID, *id);
}

// -- clipboard

TEST_F(AppTest, SecretIsWipedThirtySecondsAfterItsCopy) {
    // A secret copy marks the clipboard secret and arms a 30-second wipe: the text is still there
    // at 29 s and gone at exactly 30 s.
    ASSERT_TRUE(app().Copy("hunter2", true).ok());
    EXPECT_TRUE(clipboard_->secret());
    timer_->advance(29s);
    EXPECT_EQ(vl::test::textOrError(clipboard_->text(Context::background())), "hunter2");
    timer_->advance(1s);
    EXPECT_EQ(vl::test::textOrError(clipboard_->text(Context::background())), "");
}

TEST_F(AppTest, WipeLeavesAnotherCopyAlone) {
    // A is copied at 0 s and B at 10 s; A's wipe at 30 s finds B and leaves it, and B's own wipe
    // at 40 s clears it, so a wipe clears only text equal to what it copied.
    ASSERT_TRUE(app().Copy("secret-a", true).ok());
    timer_->advance(10s);
    ASSERT_TRUE(app().Copy("secret-b", true).ok());
    timer_->advance(20s);  // A's wipe fires: B stays
    EXPECT_EQ(vl::test::textOrError(clipboard_->text(Context::background())), "secret-b");
    timer_->advance(10s);  // B's own wipe
    EXPECT_EQ(vl::test::textOrError(clipboard_->text(Context::background())), "");

    ASSERT_TRUE(app().Copy("secret-c", true).ok());
    // Text put there by another program does not equal secret-c, so C's wipe leaves it.
    clipboard_->putFromElsewhere("copied in another program");
    timer_->advance(30s);
    EXPECT_EQ(vl::test::textOrError(clipboard_->text(Context::background())),
              "copied in another program");
}

TEST_F(AppTest, PlainCopiesAreNeverWiped) {
    ASSERT_TRUE(app().Copy("octo", false).ok());
    EXPECT_FALSE(clipboard_->secret());
    // A plain copy arms no timer at all.
    EXPECT_EQ(timer_->pending(), 0u);
    timer_->advance(1h);
    EXPECT_EQ(vl::test::textOrError(clipboard_->text(Context::background())), "octo");
}

TEST_F(AppTest, SameSecretTwiceIsClearedByTheFirstWipe) {
    ASSERT_TRUE(app().Copy("pw", true).ok());
    timer_->advance(5s);
    // Both copies put "pw", so the first wipe at 30 s finds equal text and clears it, 5 s before
    // the second copy's wipe is due; the match is on text, not on which copy wrote it.
    ASSERT_TRUE(app().Copy("pw", true).ok());
    timer_->advance(25s);
    EXPECT_EQ(vl::test::textOrError(clipboard_->text(Context::background())), "");
}

// The wipe is bound to the timer, not to the open vault, so Lock does not cancel it.
TEST_F(AppTest, WipeStillFiresAfterLock) {
    setupLocal();
    ASSERT_TRUE(app().Copy("pw", true).ok());
    app().Lock();
    timer_->advance(30s);
    EXPECT_EQ(vl::test::textOrError(clipboard_->text(Context::background())), "");
}

TEST_F(AppTest, ClipboardFailuresAreReported) {
    // A failed write is reported with the clipboard's own text, and no wipe is armed for it.
    clipboard_->failWith("clipboard is busy");
    Status copied = app().Copy("pw", true);
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().text, "clipboard is busy");
    EXPECT_EQ(timer_->pending(), 0u);  // no wipe armed

    clipboard_->stopFailing();
    ASSERT_TRUE(app().Copy("pw", true).ok());
    clipboard_->failWith("cannot read");
    // The read fails at wipe time; the empty text does not equal "pw", so the clipboard keeps it.
    timer_->advance(30s);  // a failed read counts as the empty text: nothing is wiped
    clipboard_->stopFailing();
    EXPECT_EQ(vl::test::textOrError(clipboard_->text(Context::background())), "pw");
}

// -- generator

AppOptions offlineOptions() {
    // No KDF and no vault are needed here: these tests only generate.
    AppOptions o;
    o.clipboard = std::make_shared<MemoryClipboard>();
    o.timer = std::make_shared<ManualTimer>();
    return o;
}

TEST(AppGenerate, LengthsAndAlphabet) {
    App app(offlineOptions());
    // Zero and negative lengths give the empty string rather than an error.
    EXPECT_EQ(app.Generate(0), "");
    EXPECT_EQ(app.Generate(-7), "");
    for (std::int64_t n : {1, 24, 5000}) {
        SecretString pw = app.Generate(n);
        ASSERT_EQ(pw.size(), static_cast<std::size_t>(n));
        for (char c : pw) ASSERT_NE(kAlphabet.find(c), std::string_view::npos) << c;
    }
    // The alphabet holds 69 distinct characters and none of the look-alikes l, I, O, 0 and 1.
    EXPECT_EQ(std::set<char>(kAlphabet.begin(), kAlphabet.end()).size(), 69u);
    EXPECT_EQ(kAlphabet.find_first_of("lIO01"), std::string_view::npos);
}

TEST(AppGenerate, EveryCharacterIsEquallyLikely) {
    App app(offlineOptions());
    constexpr int kDraws = 69 * 3000;
    std::map<char, int> counts;
    for (char c : app.Generate(kDraws)) ++counts[c];
    // All 69 characters must turn up, before any count is checked.
    ASSERT_EQ(counts.size(), 69u);
    // Expected 3000 each, standard deviation about 54: eight deviations is
    // far beyond chance yet catches a modulo bias or a stuck position.
    for (const auto& [c, n] : counts) EXPECT_NEAR(n, 3000, 440) << c;
}

// -- quiet synchronisation and concurrency

TEST_F(AppTest, SaveSucceedsWhenTheServerRefuses) {
    // The server refuses connections; Save still succeeds locally and stays readable, and only an
    // explicit Sync reports the failure.
    openWithServer(test::refusingAddress());
    auto id = app().Save("", "Mail", "me", "pw", "", "");
    ASSERT_TRUE(id.ok()) << id.error().text;
    VL_ASSERT_OK(got, app().Get(*id));
    EXPECT_EQ(got.Password, "pw");
    ASSERT_TRUE(app().Delete(*id).ok());
    EXPECT_FALSE(app().Sync().ok());  // on demand the failure is reported
}

TEST_F(AppTest, SaveReturnsAfterTheDeadlineWhenTheServerStalls) {
    // StalledServer accepts a connection and holds it until release(), so the quiet sync after
    // Save runs into its deadline.
    test::StalledServer server;
    openWithServer(server.address());
    const auto start = std::chrono::steady_clock::now();
    auto id = app().Save("", "Mail", "me", "pw", "", "");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(id.ok()) << id.error().text;
    EXPECT_GE(took, 2s);  // the injected deadline, not the 30-second limit
    // The upper bound shows Save gave up at the deadline instead of waiting for the server.
    EXPECT_LT(took, 15s);
    VL_ASSERT_OK(got, app().Get(*id));
    EXPECT_EQ(got.Name, "Mail");
}

TEST_F(AppTest, ReadWaitsForARunningWrite) {
    test::StalledServer server;
    openWithServer(server.address());
    // The Save runs on its own thread; waitForClient returning true means it is inside its quiet
    // sync and still holds the vault.
    auto save = std::async(std::launch::async, [&] { return app().Save("", "A", "", "", "", ""); });
    ASSERT_TRUE(server.waitForClient());  // the write is now in its quiet sync
    auto list = std::async(std::launch::async, [&] { return app().List(); });
    // List is still blocked after 200 ms, so reads wait for a running write.
    EXPECT_EQ(list.wait_for(200ms), std::future_status::timeout);
    EXPECT_TRUE(app().Copy("meanwhile", false).ok());  // calls without the vault overlap
    EXPECT_EQ(app().Generate(4).size(), 4u);
    server.release();
    auto id = save.get();
    ASSERT_TRUE(id.ok());
    auto listed = list.get();
    ASSERT_TRUE(listed.ok());
    // The List that was waiting sees the entry that the finished Save wrote.
    ASSERT_EQ(listed->size(), 1u);  // the read saw the finished write
    EXPECT_EQ((*listed)[0].ID, *id);
}

TEST_F(AppTest, LockDuringARunningOperationLetsItFinish) {
    test::StalledServer server;
    openWithServer(server.address());
    auto save =
        std::async(std::launch::async, [&] { return app().Save("", "A", "", "p", "", ""); });
    ASSERT_TRUE(server.waitForClient());
    // Lock returns at once; the running Save still finishes, and its entry is on disk, as the Get
    // after the next Unlock shows.
    app().Lock();  // does not wait for the write
    EXPECT_EQ(vl::test::errorText(app().List()), "locked");
    server.release();
    auto id = save.get();
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(app().Unlock(kMaster).ok());
    VL_ASSERT_OK(got, app().Get(*id));
    EXPECT_EQ(got.Password, "p");
}

TEST_F(AppTest, SetupWithFailingRegistrationKeepsTheVault) {
    const std::string server = test::refusingAddress();
    // Registration with the refusing server fails, yet the vault file was written and stays open.
    Status setup = app().Setup("me@example.com", kMaster, server, "code", false);
    ASSERT_FALSE(setup.ok());
    EXPECT_TRUE(std::filesystem::exists(vaultPath_));
    EXPECT_TRUE(app().List().ok());  // open all the same

    // Repeating the Setup now fails on the existing file and locks the vault.
    Status again = app().Setup("me@example.com", kMaster, server, "code", false);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text, vaultPath_ + " already exists");
    EXPECT_EQ(vl::test::errorText(app().List()), "locked");
}

TEST_F(AppTest, JoinThatCannotReachTheServerLeavesTheSlotEmpty) {
    setupLocal();
    ScopedEnv other("VL_VAULT", dir_.file("joined.json"));
    // Passing true joins the server; when it cannot be reached no file is created and the vault
    // that was open is closed.
    Status joined = app().Setup("me@example.com", kMaster, test::refusingAddress(), "", true);
    ASSERT_FALSE(joined.ok());
    EXPECT_EQ(vl::test::errorText(app().List()), "locked");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("joined.json")));
}

}  // namespace
}  // namespace vl::desktop
