// Synchronisation: sign in, pull since one minute before the cursor, merge by
// identity (entry id, revision number) and blob bytes, re-apply local edits
// that lost a clash as new revisions, push everything the server lacks.
#include <functional>
#include <optional>
#include <unordered_map>

#include "sync/wire.h"
#include "vault/limits.h"
#include "vault/vault.h"

namespace vl {
namespace {

// Revisions received up to a minute before the cursor are asked for again,
// so that one recorded just as the last pull ran is not missed.
constexpr std::int64_t kPullOverlapSeconds = 60;

// "Content Too Large": the server's refusal of a revision above its bound.
constexpr int kStatusTooLarge = 413;

struct Identity {
    std::string_view id;
    std::int64_t n;
    bool operator==(const Identity&) const = default;
};
struct IdentityHash {
    std::size_t operator()(const Identity& k) const {
        return std::hash<std::string_view>{}(k.id) * 31 + std::hash<std::int64_t>{}(k.n);
    }
};

// A local edit that lost its identity to the server's revision.
struct SetAside {
    std::string id;
    Item item;
};

// One change the merge made to the revision list, to undo it if the merge
// has to give up.
struct Undo {
    std::size_t pos;
    bool replaced;   // else only the server time changed
    Version old;     // replaced: the whole local revision
    Time oldServer;  // otherwise: its previous server time
};

struct Merged {
    int pulled = 0;
    bool changed = false;  // anything in the record differs from before
    std::vector<SetAside> setAside;
};

// Takes the pulled revisions into the vault's list. Every clashing local
// revision is decrypted as it is met; if one does not open, every change of
// this merge (cursor, revisions taken in, revisions replaced) is undone, so
// that no set-aside edit can be lost by a later save.
Result<Merged> merge(Vault& v, std::vector<Version>& pulled) {
    File& f = v.file();
    std::vector<Version>& list = f.Versions;
    const std::size_t before = list.size();
    const Time cursorBefore = f.Cursor;
    // No reallocation while the index points into the list's entry ids.
    list.reserve(before + pulled.size());

    std::unordered_map<Identity, std::size_t, IdentityHash> index;
    index.reserve(list.size() + pulled.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        index.emplace(Identity{list[i].EntryID, list[i].N}, i);

    Merged out;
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
        f.Cursor = cursorBefore;
    };

    for (Version& p : pulled) {
        if (p.ServerTime > f.Cursor) {
            f.Cursor = p.ServerTime;
            out.changed = true;
        }
        auto hit = index.find(Identity{p.EntryID, p.N});
        if (hit == index.end()) {
            std::size_t pos = list.size();
            list.push_back(std::move(p));
            index.emplace(Identity{list[pos].EntryID, list[pos].N}, pos);
            ++out.pulled;
            out.changed = true;
            continue;
        }
        std::size_t pos = hit->second;
        Version& local = list[pos];
        if (local.Blob == p.Blob) {
            if (local.ServerTime.identical(p.ServerTime)) continue;
            undo.push_back(Undo{pos, false, {}, local.ServerTime});
            local.ServerTime = p.ServerTime;
            out.changed = true;
            continue;
        }
        if (!local.ServerTime.isZero()) continue;  // pushed already: the server keeps its own

        // A clash: this device's unpushed revision gives way to the server's
        // and comes back later as the entry's next revision.
        auto item = v.decrypt(local);
        if (!item.ok()) {
            rollback();
            return item.error();
        }
        out.setAside.push_back(SetAside{local.EntryID, std::move(*item)});
        index.erase(hit);  // its key views the entry id about to be replaced
        undo.push_back(Undo{pos, true, std::move(local), {}});
        list[pos] = std::move(p);
        index.emplace(Identity{list[pos].EntryID, list[pos].N}, pos);
        ++out.pulled;
        out.changed = true;
    }
    return out;
}

}  // namespace

Result<std::string> Vault::token(const Context& ctx) {
    sync::loginResp resp;
    sync::Reply r = sync::call(ctx, "POST", f_.Server + "/v1/login", "",
                               sync::loginBody(auth_, f_.header.Email), sync::into(resp));
    if (!r.ok()) {
        Error e = *r.error;
        if (r.status == 401) e.text += sync::kReloginHint;
        return e;
    }
    return std::move(resp.Token);
}

SyncCounts Vault::Sync(const Context& ctx) {
    if (f_.Server.empty()) return {0, 0, err("local-only vault: nothing to sync")};
    auto tok = token(ctx);
    if (!tok.ok()) return {0, 0, tok.error()};

    std::string pullURL = f_.Server + "/v1/versions";
    if (!f_.Cursor.isZero()) {
        pullURL += "?after=" +
                   sync::queryEscape(formatRFC3339(f_.Cursor.addSeconds(-kPullOverlapSeconds)));
    }
    std::vector<Version> pulled;
    sync::Reply got = sync::call(ctx, "GET", pullURL, *tok, std::nullopt, sync::intoPull(pulled));
    if (!got.ok()) return {0, 0, *got.error};

    const bool wasClean = clean_;
    auto merged = merge(*this, pulled);
    if (!merged.ok()) {
        clean_ = wasClean;  // the merge undid all it had done
        return {0, 0, merged.error()};
    }
    if (!merged->changed) clean_ = wasClean;
    const int pulledCount = merged->pulled;

    for (const auto& [id, item] : merged->setAside) {
        auto put = Put(id, item);
        if (!put.ok()) return {0, pulledCount, put.error()};
    }

    int pushed = 0;
    // Revisions the server will never take: reported, not retried in a loop
    // that would hold back every revision after them.
    std::optional<Error> tooLarge;
    int moreTooLarge = 0;
    auto refuse = [&](const Version& v, const std::string& why) {
        if (tooLarge) {
            ++moreTooLarge;
            return;
        }
        tooLarge = err("push " + v.EntryID + " v" + std::to_string(v.N) +
                       ": too large for the server, it stays on this device only: " + why);
    };
    const std::size_t count = f_.Versions.size();
    const std::string pushURL = f_.Server + "/v1/versions";
    for (std::size_t i = 0; i < count; ++i) {
        if (!f_.Versions[i].ServerTime.isZero()) continue;
        if (std::size_t size = f_.Versions[i].Blob.size(); size > kMaxBlobBytes) {
            refuse(f_.Versions[i], std::to_string(size) + " bytes, above the limit of " +
                                       std::to_string(kMaxBlobBytes));
            continue;
        }
        Version answer;
        sync::Reply r =
            sync::call(ctx, "PUT", pushURL, *tok, json::encode(f_.Versions[i]), sync::into(answer));
        if (!r.ok() && r.status == kStatusTooLarge) {
            refuse(f_.Versions[i], r.error->text);
            continue;
        }
        if (!r.ok()) {
            // Keep what was pulled and pushed so far; the next sync retries.
            (void)Save();
            const Version& v = f_.Versions[i];
            return {pushed, pulledCount,
                    Error{"push " + v.EntryID + " v" + std::to_string(v.N) +
                              " (run sync again to resolve): " + r.error->text,
                          r.error->status}};
        }
        f_.Versions[i].ServerTime = answer.ServerTime;
        ++pushed;
    }
    if (tooLarge && moreTooLarge > 0) {
        tooLarge->text += " (and " + std::to_string(moreTooLarge) + " more too large)";
    }

    // Nothing exchanged and the file already holds this record: rewriting a
    // large vault would be the whole cost of a quiet synchronisation.
    if (pushed == 0 && clean_) return {0, pulledCount, tooLarge};
    Status saved = Save();
    if (!saved.ok()) return {pushed, pulledCount, saved.error()};
    return {pushed, pulledCount, tooLarge};
}

}  // namespace vl
