// Synchronisation: sign in, pull since one minute before the cursor, let the
// vault take in what the server recorded, re-apply local edits that lost a
// clash as new revisions, push everything the server lacks.
#include "vault/sync.h"
#include "sync/wire.h"

namespace vl {
namespace {

// Revisions received up to a minute before the cursor are asked for again,
// so that one recorded just as the last pull ran is not missed.
constexpr std::int64_t kPullOverlapSeconds = 60;

}  // namespace

Result<std::string> token(Vault& v, const Context& ctx) {
    sync::loginResp resp;
    sync::Reply r = sync::call(ctx, "POST", v.Server() + "/v1/login", "",
                               sync::loginBody(v.Auth(), v.file().header.Email), sync::into(resp));
    if (!r.ok()) {
        Error e = *r.error;
        if (r.status == 401) e.text += kReloginHint;
        return e;
    }
    return std::move(resp.Token);
}

SyncCounts Sync(Vault& v, const Context& ctx) {
    if (v.Server().empty()) return {0, 0, err("local-only vault: nothing to sync")};
    auto tok = token(v, ctx);
    if (!tok.ok()) return {0, 0, tok.error()};

    const File& f = v.file();
    std::string pullURL = v.Server() + "/v1/versions";
    if (!f.Cursor.isZero()) {
        pullURL +=
            "?after=" + sync::queryEscape(formatRFC3339(f.Cursor.addSeconds(-kPullOverlapSeconds)));
    }
    std::vector<Version> pulled;
    sync::Reply got = sync::call(ctx, "GET", pullURL, *tok, std::nullopt, sync::intoPull(pulled));
    if (!got.ok()) return {0, 0, *got.error};

    auto merged = v.receive(pulled);
    if (!merged.ok()) return {0, 0, merged.error()};
    const int pulledCount = merged->pulled;

    for (const auto& [id, item] : merged->setAside) {
        auto put = v.Put(id, item);
        if (!put.ok()) return {0, pulledCount, put.error()};
    }

    int pushed = 0;
    const std::size_t count = f.Versions.size();
    const std::string pushURL = v.Server() + "/v1/versions";
    for (std::size_t i = 0; i < count; ++i) {
        if (!f.Versions[i].ServerTime.isZero()) continue;
        Version answer;
        sync::Reply r =
            sync::call(ctx, "PUT", pushURL, *tok, json::encode(f.Versions[i]), sync::into(answer));
        if (!r.ok()) {
            // Keep what was pulled and pushed so far; the next sync retries.
            (void)v.Save();
            const Version& failed = f.Versions[i];
            return {pushed, pulledCount,
                    Error{"push " + failed.EntryID + " v" + std::to_string(failed.N) +
                              " (run sync again to resolve): " + r.error->text,
                          r.error->status}};
        }
        v.markRecorded(i, answer.ServerTime);
        ++pushed;
    }

    // Nothing exchanged and the file already holds this record: rewriting a
    // large vault would be the whole cost of a quiet synchronisation.
    if (pushed == 0 && v.saved()) return {0, pulledCount, std::nullopt};
    Status saved = v.Save();
    if (!saved.ok()) return {pushed, pulledCount, saved.error()};
    return {pushed, pulledCount, std::nullopt};
}

}  // namespace vl
