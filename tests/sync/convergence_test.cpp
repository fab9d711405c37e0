// Convergence: three devices edit, delete and restore offline and sync in
// random orders; after a final round they hold the same revisions, and every
// edit made anywhere is in some entry's history. VL_SEED repeats a run.
#include <cstdlib>
#include <random>
#include <set>

#include "support/devices.h"

namespace vl::test {
namespace {

class Convergence : public Devices {};

TEST_F(Convergence, ThreeDevicesRandomEditsAndSyncOrders) {
    std::uint64_t seed = std::random_device{}();
    if (const char* s = std::getenv("VL_SEED"); s && *s) seed = std::strtoull(s, nullptr, 10);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with VL_SEED=" + std::to_string(seed) +
                 ")");
    std::mt19937_64 rng(seed);
    auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };

    std::vector<VaultPtr> devices;
    devices.push_back(create("d0.json", server->base()));
    devices.push_back(join("d1.json", server->base()));
    devices.push_back(join("d2.json", server->base()));

    std::set<std::string> made;  // the notes of every item written anywhere
    int serial = 0;
    auto edit = [&](Vault& v) {
        auto live = v.List();
        auto trash = v.Trash();
        ASSERT_TRUE(live.ok() && trash.ok());
        std::string note = "edit " + std::to_string(serial++);
        switch (below(4)) {
            case 0: {  // a new entry
                put(v, "", item("entry " + note, note));
                break;
            }
            case 1: {  // change a live entry
                if (live->empty()) return;
                const Entry& e = (*live)[below(live->size())];
                put(v, e.ID, item(e.item.Name, note, "pw " + note));
                break;
            }
            case 2: {  // delete a live entry
                if (live->empty()) return;
                const Entry& e = (*live)[below(live->size())];
                Item t = tombstone(e.item.Name);
                t.Notes = note;
                put(v, e.ID, t);
                break;
            }
            default: {  // restore from the trash
                if (trash->empty()) return;
                auto r = v.Restore((*trash)[below(trash->size())].ID);
                ASSERT_TRUE(r.ok()) << r.error().text;
                return;  // a copy of an earlier item: nothing new to record
            }
        }
        made.insert(note);
    };

    constexpr int kRounds = 25;
    for (int round = 0; round < kRounds; ++round) {
        for (auto& d : devices) {
            std::size_t edits = below(4);
            for (std::size_t i = 0; i < edits; ++i) ASSERT_NO_FATAL_FAILURE(edit(*d));
        }
        std::vector<std::size_t> order = {0, 1, 2};
        std::shuffle(order.begin(), order.end(), rng);
        std::size_t syncing = 1 + below(3);
        for (std::size_t k = 0; k < syncing; ++k) {
            SyncCounts c = Sync(*devices[order[k]], ctx);
            ASSERT_FALSE(c.error) << "round " << round << ": " << c.error->text;
        }
    }
    // Final round: after everyone has pushed, everyone pulls.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto& d : devices) {
            SyncCounts c = Sync(*d, ctx);
            ASSERT_FALSE(c.error) << c.error->text;
        }
    }

    auto reference = revisionSet(*devices[0]);
    for (auto& d : devices) {
        EXPECT_EQ(revisionSet(*d), reference);
        for (const Version& v : d->file().Versions) EXPECT_FALSE(v.ServerTime.isZero());
    }
    std::set<std::string> seen;
    std::set<std::string> ids;
    for (const Version& v : devices[0]->file().Versions) ids.insert(v.EntryID);
    for (const std::string& id : ids) {
        auto h = devices[0]->History(id);
        ASSERT_TRUE(h.ok()) << h.error().text;
        for (const Entry& e : *h) seen.insert(std::string(e.item.Notes.view()));
    }
    for (const std::string& note : made) EXPECT_TRUE(seen.count(note)) << "lost: " << note;
}

}  // namespace
}  // namespace vl::test
