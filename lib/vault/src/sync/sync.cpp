// Synchronisation: sign in, pull since one minute before the cursor, let the
// vault take in what the server recorded, re-apply local edits that lost a
// clash as new revisions, push everything the server lacks.
#include "vault/sync.h"

#include <optional>

#include "sync/wire.h"
#include "vault/limits.h"

namespace vl {
namespace {

// Revisions received up to a minute before the cursor are asked for again,
// so that one recorded just as the last pull ran is not missed.
constexpr std::int64_t kPullOverlapSeconds = 60;

// "Content Too Large": the server's refusal of a revision above its bound.
constexpr int kStatusTooLarge = 413;

}  // namespace

Result<SecretString> token(Vault& v, const Context& ctx) {
    sync::loginResp resp;
    sync::Reply r =
        sync::call(ctx, "POST", v.Server() + "/v1/login", "",
                   sync::loginBody(v.Auth(), v.file().header.Email).view(), sync::into(resp));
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
    sync::Reply got =
        sync::call(ctx, "GET", pullURL, tok->view(), std::nullopt, sync::intoPull(pulled));
    if (!got.ok()) return {0, 0, *got.error};

    auto merged = v.receive(pulled);
    if (!merged.ok()) return {0, 0, merged.error()};
    const int pulledCount = merged->pulled;

    for (const auto& [id, item] : merged->setAside) {
        auto put = v.Put(id, item);
        if (!put.ok()) return {0, pulledCount, put.error()};
    }

    int pushed = 0;
    // Revisions the server will never take: reported, not retried in a loop
    // that would hold back every revision after them.
    std::optional<Error> tooLarge;
    int moreTooLarge = 0;
    auto refuse = [&](const Version& r, const std::string& why) {
        if (tooLarge) {
            ++moreTooLarge;
            return;
        }
        tooLarge = err("push " + r.EntryID + " v" + std::to_string(r.N) +
                       ": too large for the server, it stays on this device only: " + why);
    };
    const std::size_t count = f.Versions.size();
    const std::string pushURL = v.Server() + "/v1/versions";
    for (std::size_t i = 0; i < count; ++i) {
        if (!f.Versions[i].ServerTime.isZero()) continue;
        if (std::size_t size = f.Versions[i].Blob.size(); size > kMaxBlobBytes) {
            refuse(f.Versions[i], std::to_string(size) + " bytes, above the limit of " +
                                      std::to_string(kMaxBlobBytes));
            continue;
        }
        Version answer;
        sync::Reply r = sync::call(ctx, "PUT", pushURL, tok->view(), json::encode(f.Versions[i]),
                                   sync::into(answer));
        if (!r.ok() && r.status == kStatusTooLarge) {
            refuse(f.Versions[i], r.error->text);
            continue;
        }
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

    if (tooLarge && moreTooLarge > 0) {
        tooLarge->text += " (and " + std::to_string(moreTooLarge) + " more too large)";
    }

    // Nothing exchanged and the file already holds this record: rewriting a
    // large vault would be the whole cost of a quiet synchronisation.
    if (pushed == 0 && v.saved()) return {0, pulledCount, tooLarge};
    Status saved = v.Save();
    if (!saved.ok()) return {pushed, pulledCount, saved.error()};
    return {pushed, pulledCount, tooLarge};
}

}  // namespace vl
