// Taking in what the server recorded: merge by identity (entry id, revision
// number) and blob bytes. A local edit that lost a clash comes back to the
// caller, which saves it again as a new revision.
#include <functional>
#include <unordered_map>

#include "store/identity.h"
#include "vault/vault.h"

namespace vl {
namespace {

using store::Identity;
using store::IdentityHash;

// One change the merge made to the revision list, to undo it if the merge
// has to give up.
struct Undo {
    std::size_t pos;
    bool replaced;   // else only the server time changed
    Version old;     // replaced: the whole local revision
    Time oldServer;  // otherwise: its previous server time
};

}  // namespace

// Every clashing local revision is decrypted as it is met; if one does not
// open, every change of this merge (cursor, revisions taken in, revisions
// replaced) is undone, so that no set-aside edit can be lost by a later save.
Result<Vault::Received> Vault::receive(std::vector<Version>& recorded) {
    std::vector<Version>& list = f_.Versions;
    const std::size_t before = list.size();
    const Time cursorBefore = f_.Cursor;
    // No reallocation while the index points into the list's entry ids.
    list.reserve(before + recorded.size());

    std::unordered_map<Identity, std::size_t, IdentityHash> index;
    index.reserve(list.size() + recorded.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        index.emplace(Identity{list[i].EntryID, list[i].N}, i);

    Received out;
    bool changed = false;  // anything in the record differs from before
    std::vector<Undo> undo;
    auto rollback = [&] {
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
            if (it->replaced) {
                list[it->pos] = std::move(it->old);
            } else {
                list[it->pos].ServerTime = it->oldServer;
            }
        }
        list.resize(before);
        f_.Cursor = cursorBefore;
    };

    for (Version& p : recorded) {
        if (p.ServerTime > f_.Cursor) {
            f_.Cursor = p.ServerTime;
            changed = true;
        }
        auto hit = index.find(Identity{p.EntryID, p.N});
        if (hit == index.end()) {
            std::size_t pos = list.size();
            list.push_back(std::move(p));
            index.emplace(Identity{list[pos].EntryID, list[pos].N}, pos);
            ++out.pulled;
            changed = true;
            continue;
        }
        std::size_t pos = hit->second;
        Version& local = list[pos];
        if (local.Blob == p.Blob) {
            if (local.ServerTime.identical(p.ServerTime)) continue;
            undo.push_back(Undo{pos, false, {}, local.ServerTime});
            local.ServerTime = p.ServerTime;
            changed = true;
            continue;
        }
        if (!local.ServerTime.isZero()) continue;  // pushed already: the server keeps its own

        // A clash: this device's unpushed revision gives way to the server's
        // and comes back later as the entry's next revision.
        auto item = decrypt(local);
        if (!item.ok()) {
            rollback();
            return item.error();
        }
        out.setAside.emplace_back(local.EntryID, std::move(*item));
        index.erase(hit);  // its key views the entry id about to be replaced
        undo.push_back(Undo{pos, true, std::move(local), {}});
        list[pos] = std::move(p);
        index.emplace(Identity{list[pos].EntryID, list[pos].N}, pos);
        ++out.pulled;
        changed = true;
    }
    if (changed) clean_ = false;
    return out;
}

void Vault::markRecorded(std::size_t i, const Time& serverTime) {
    f_.Versions[i].ServerTime = serverTime;
    clean_ = false;
}

}  // namespace vl
