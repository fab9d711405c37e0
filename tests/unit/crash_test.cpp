// Writers killed with SIGKILL at random instants, many times over: the vault
// file always opens and holds every revision a writer reported as saved.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "test_vault.h"
#include "vault/vault.h"

namespace vl {
namespace {

// Adds entries and edits one shared entry until killed; after each save that
// succeeded it reports "id n notes" on `out`.
[[noreturn]] void writeUntilKilled(const std::string& path, const std::string& shared, int tag,
                                   int out) {
    auto v = Open(path, "master");
    if (!v.ok()) _exit(2);
    for (int i = 0;; ++i) {
        Item it;
        it.Name = "w" + std::to_string(tag) + "-" + std::to_string(i);
        it.Notes = it.Name;
        const bool edit = i % 2 == 1;
        auto r = (*v)->Put(edit ? shared : "", it);
        if (!r.ok()) continue;  // not acknowledged, so nothing to check
        std::string line =
            r->id + " " + std::to_string(r->n) + " " + std::string(it.Notes.view()) + "\n";
        if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
    }
}

TEST(Crash, KilledWritersNeverTearTheFileOrLoseAnAcknowledgedRevision) {
    test::TempDir dir;
    const std::string path = dir.file("vault.json");
    KDF kdf = test::fastKDF();
    VaultPtr v = Create(path, "me@example.com", "master", "", &kdf).vault;
    Item first;
    first.Name = "shared";
    auto shared = v->Put("", first);
    ASSERT_TRUE(shared.ok());

    std::mt19937 rng(std::random_device{}());
    std::string acks;
    constexpr int kTrials = 25, kWriters = 2;
    for (int trial = 0; trial < kTrials; ++trial) {
        int pipes[kWriters][2];
        pid_t pids[kWriters];
        for (int w = 0; w < kWriters; ++w) {
            ASSERT_EQ(::pipe(pipes[w]), 0);
            pids[w] = ::fork();
            ASSERT_GE(pids[w], 0);
            if (pids[w] == 0) {
                ::close(pipes[w][0]);
                writeUntilKilled(path, shared->id, trial * kWriters + w, pipes[w][1]);
            }
            ::close(pipes[w][1]);
        }
        // Each writer is killed at a random instant after its first reported
        // save (however slow the build), in the middle of later ones.
        for (int w = 0; w < kWriters; ++w) {
            pollfd firstSave{pipes[w][0], POLLIN, 0};
            ASSERT_EQ(::poll(&firstSave, 1, 30000), 1) << "writer " << w << " saved nothing";
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, std::uniform_int_distribution<int>(0, 25)(rng));
            ::kill(pids[w], SIGKILL);
        }
        for (int w = 0; w < kWriters; ++w) {
            int status = 0;
            ASSERT_EQ(::waitpid(pids[w], &status, 0), pids[w]);
            ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own: " << status;
            char buf[4096];
            for (ssize_t n; (n = ::read(pipes[w][0], buf, sizeof buf)) > 0;)
                acks.append(buf, static_cast<std::size_t>(n));
            ::close(pipes[w][0]);
        }

        auto opened = Open(path, "master");
        ASSERT_TRUE(opened.ok()) << "trial " << trial << ": " << opened.error().text;
        std::istringstream lines(acks);
        std::string id, notes;
        std::int64_t n = 0;
        while (lines >> id >> n >> notes) {
            auto history = (*opened)->History(id);
            ASSERT_TRUE(history.ok()) << id;
            bool found = false;
            for (const Entry& e : *history) found |= e.N == n && e.item.Notes == notes;
            EXPECT_TRUE(found) << "trial " << trial << ": " << id << " v" << n << " " << notes;
        }
    }
    EXPECT_FALSE(acks.empty());
    // The next save removes the temporary files that killed writers left.
    auto last = Open(path, "master");
    ASSERT_TRUE(last.ok());
    ASSERT_TRUE((*last)->Save().ok());
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

}  // namespace
}  // namespace vl
