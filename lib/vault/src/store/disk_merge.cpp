#include "store/disk_merge.h"

#include <unordered_map>

#include "store/identity.h"

namespace vl::store {
Result<DiskMerged> mergeDisk(File& mine, const DiskBase& base, File disk,
                             const std::function<Result<Item>(const Version&)>& open) {
    if (!(disk.header == base.header)) return err(std::string(kMasterChangedElsewhere));

    DiskMerged out;
    std::vector<Version> merged = std::move(disk.Versions);
    const std::size_t onDisk = merged.size();
    // No reallocation while the index views the entry ids of the disk's part.
    merged.reserve(onDisk + mine.Versions.size());
    std::unordered_map<Identity, std::size_t, IdentityHash> first;
    first.reserve(onDisk);
    bool duplicates = false;
    for (std::size_t i = 0; i < onDisk; ++i)
        duplicates |= !first.emplace(Identity{merged[i].EntryID, merged[i].N}, i).second;

    // A file may hold one identity twice; then any copy with the same blob matches.
    auto sameOnDisk = [&](std::size_t hit, const Version& m) {
        if (merged[hit].Blob == m.Blob) return true;
        if (!duplicates) return false;
        for (std::size_t i = hit + 1; i < onDisk; ++i)
            if (merged[i].N == m.N && merged[i].EntryID == m.EntryID && merged[i].Blob == m.Blob)
                return true;
        return false;
    };
    auto lose = [&](const Version& v) -> Status {
        auto item = open(v);
        if (!item.ok()) return item.error();
        out.refile.push_back(Loser{v.EntryID, v.N, std::move(*item)});
        return {};
    };

    for (std::size_t i = 0; i < mine.Versions.size(); ++i) {
        const Version& m = mine.Versions[i];
        auto it = first.find(Identity{m.EntryID, m.N});
        if (it == first.end()) {
            merged.push_back(m);
            out.beyondDisk = true;
            continue;
        }
        Version& d = merged[it->second];
        if (sameOnDisk(it->second, m)) {
            if (d.Blob == m.Blob && d.ServerTime.isZero() && !m.ServerTime.isZero()) {
                d.ServerTime = m.ServerTime;
                out.beyondDisk = true;
            }
            continue;
        }
        const bool wasOnDisk = i < base.count;
        if (!m.ServerTime.isZero() && d.ServerTime.isZero()) {
            // The server holds ours: the disk's is an unpushed edit. If ours
            // replaced it here, its content was filed again then.
            if (!wasOnDisk) VL_TRY(lose(d));
            d.Blob = m.Blob;
            d.CreatedAt = m.CreatedAt;
            d.ServerTime = m.ServerTime;
            out.beyondDisk = true;
            continue;
        }
        // The disk keeps the identity. Ours was replaced by another program's
        // synchronisation when the server's revision came in (which filed its
        // content again); otherwise it is filed again here.
        if (!(wasOnDisk && !d.ServerTime.isZero() && m.ServerTime.isZero())) {
            VL_TRY(lose(m));
            out.beyondDisk = true;
        }
    }

    if (mine.Cursor > disk.Cursor) {
        out.beyondDisk = true;
    } else {
        mine.Cursor = disk.Cursor;
    }
    if (mine.Server == base.server) {
        mine.Server = std::move(disk.Server);
    } else {
        out.beyondDisk = true;
    }
    if (!(mine.header == disk.header)) out.beyondDisk = true;
    mine.Versions = std::move(merged);
    return out;
}

}  // namespace vl::store
