// Several programs on one vault file: `vl` processes and an open App add,
// edit and delete at once, for many rounds. Afterwards the file opens and
// holds every revision that any of them reported as saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "app.h"
#include "fixtures.h"
#include "run_process.h"

namespace vl::desktop {
namespace {

constexpr const char* kMaster = "correct horse battery staple";

// A revision some writer was told is saved: the entry and its notes (and the
// number, when the writer learnt it).
struct Acknowledged {
    // n stays 0 when the writer did not learn the number; App's Save returns only the id.
    std::string id, notes;
    std::int64_t n = 0;
};

// Collects acknowledgements from every worker thread; all() returns a copy, so the checks
// afterwards hold no lock.
class Ledger {
  public:
    void add(Acknowledged a) {
        std::lock_guard lock(mu_);
        acks_.push_back(std::move(a));
    }
    std::vector<Acknowledged> all() {
        std::lock_guard lock(mu_);
        return acks_;
    }

  private:
    std::mutex mu_;
    std::vector<Acknowledged> acks_;
};

TEST(ConcurrentWriters, NoAcknowledgedRevisionIsLost) {
    test::TempDir dir;
    const std::string path = dir.file("vault.json");
    test::ScopedEnv env("VL_VAULT", path);
    AppOptions o;
    o.clipboard = std::make_shared<MemoryClipboard>();
    o.timer = std::make_shared<ManualTimer>();
    o.kdf = test::fastKDF();
    App app(std::move(o));
    ASSERT_TRUE(app.Setup("me@example.com", kMaster, "", "", false).ok());
    // The shared entry starts as revision 1 with notes "start", and every worker edits it.
    auto sharedID = app.Save("", "shared", "", "", "", "start");
    ASSERT_TRUE(sharedID.ok());

    constexpr int kProcesses = 3, kRounds = 8;
    Ledger ledger;
    // Workers record failures here instead of asserting from their threads; they are checked once
    // all threads have joined.
    std::vector<std::string> failures;
    std::mutex failMu;
    auto failed = [&](const std::string& what) {
        std::lock_guard lock(failMu);
        failures.push_back(what);
    };

    auto vlWorker = [&](int w) {
        // Each call runs a separate `vl` process on the same file and feeds the master password on
        // stdin.
        auto vl = [&](std::vector<std::string> args) {
            return vl::test::runProcess(VL_BINARY, args, {{"VL_VAULT", path}},
                                        std::string(kMaster) + "\n");
        };
        for (int r = 0; r < kRounds; ++r) {
            const std::string tag = "vl" + std::to_string(w) + "-" + std::to_string(r);
            auto add = vl({"add", "--name", tag, "--notes", "added", "--generate", "8"});
            // Returning here ends this worker's remaining rounds; the failure is reported at the
            // end.
            if (add.status != 0) return failed(tag + " add: " + add.err);
            // The first line of add's output is the new id.
            const std::string id = add.out.substr(0, add.out.find('\n'));
            ledger.add({id, "added", 1});
            auto edit = vl({"edit", id, "--notes", "edited"});
            if (edit.status != 0) return failed(tag + " edit: " + edit.err);
            ledger.add({id, "edited", 2});
            if (edit.out != id + " v2\n") failed(tag + " edit printed " + edit.out);
            // Everyone edits the shared entry: numbers clash and are filed again.
            auto shared = vl({"edit", *sharedID, "--notes", tag});
            if (shared.status != 0) return failed(tag + " shared: " + shared.err);
            // The number follows " v", e.g. "<id> v5\n" gives stol("5\n"), which stops at the
            // newline and yields 5.
            const auto v = shared.out.find(" v");
            ledger.add({*sharedID, tag, std::stol(shared.out.substr(v + 2))});
            // Odd rounds delete, so four of the eight entries each worker adds end with a
            // tombstone as revision 3.
            if (r % 2 == 1) {
                auto rm = vl({"rm", id});
                if (rm.status != 0) return failed(tag + " rm: " + rm.err);
                ledger.add({id, "", 3});  // the tombstone
            }
        }
    };
    auto appWorker = [&] {
        for (int r = 0; r < kRounds; ++r) {
            const std::string tag = "app-" + std::to_string(r);
            auto id = app.Save("", tag, "", "pw", "", "added");
            if (!id.ok()) return failed(tag + " add: " + id.error().text);
            ledger.add({*id, "added", 1});
            auto again = app.Save(*id, tag, "", "pw", "", "edited");
            if (!again.ok()) return failed(tag + " edit: " + again.error().text);
            ledger.add({*id, "edited", 2});
            auto shared = app.Save(*sharedID, "shared", "", "", "", tag);
            if (!shared.ok()) return failed(tag + " shared: " + shared.error().text);
            ledger.add({*sharedID, tag, 0});
            if (r % 2 == 1) {
                Status del = app.Delete(*id);
                if (!del.ok()) return failed(tag + " delete: " + del.error().text);
                ledger.add({*id, "", 3});
            }
            // What the terminals saved shows up in the open vault.
            auto list = app.List();
            // Only success is checked here; the list size is compared with the file at the end.
            if (!list.ok()) return failed(tag + " list: " + list.error().text);
        }
    };

    std::vector<std::thread> workers;
    for (int w = 0; w < kProcesses; ++w) workers.emplace_back(vlWorker, w);
    workers.emplace_back(appWorker);
    for (auto& t : workers) t.join();
    EXPECT_EQ(failures, std::vector<std::string>{});

    auto opened = Open(path, kMaster);
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    Vault& v = **opened;
    // Every acknowledgement must be in its entry's history: at the acknowledged number when one is
    // known, matched on notes, or on the Deleted flag when notes is empty.
    for (const Acknowledged& a : ledger.all()) {
        auto history = v.History(a.id);
        ASSERT_TRUE(history.ok()) << a.id;
        bool found = false;
        for (const Entry& e : *history) {
            if (a.n != 0 && e.N != a.n) continue;
            found |= a.notes.empty() ? e.item.Deleted : e.item.Notes == a.notes;
        }
        EXPECT_TRUE(found) << a.id << " v" << a.n << " " << a.notes;
    }
    // The shared entry holds each edit once, numbered without gaps.
    auto shared = v.History(*sharedID);
    ASSERT_TRUE(shared.ok());
    // Counting starts at 1 for the "start" revision; with no failures that makes 1 + 3 × 8 + 8 =
    // 33.
    std::size_t sharedAcks = 1;
    for (const Acknowledged& a : ledger.all()) sharedAcks += a.id == *sharedID;
    ASSERT_EQ(shared->size(), sharedAcks);
    // Clashing numbers were filed again, so the revisions must run 1, 2, 3 and so on with no gaps.
    for (std::size_t i = 0; i < shared->size(); ++i)
        EXPECT_EQ((*shared)[i].N, static_cast<std::int64_t>(i + 1));
    // The open App sees the file's state.
    auto list = app.List();
    ASSERT_TRUE(list.ok());
    // The App, open all along, must see exactly the live entries the file holds.
    EXPECT_EQ(list->size(), v.List()->size());
    // No temporary file may be left in the vault's folder after all these writes.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

}  // namespace
}  // namespace vl::desktop
