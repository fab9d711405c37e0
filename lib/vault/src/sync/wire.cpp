/*
 * Builds the JSON bodies the sync client sends, decodes the answers it gets back, and runs the
 * two-step sign-in. Each body builder writes into a json::SecretWriter and takes its wiping
 * buffer, with members in ascending name order; the header is encoded on its own and inserted raw.
 * The decoders run in place over the answer buffer that call() hands them. login() chains
 * prelogin, Derive and login, so the server's KDF parameters are checked by the derivation before
 * the auth key is sent anywhere.
 */
#include "sync/wire.h"

#include "vault/crypto.h"

namespace vl::sync {

Status read(json::Value v, loginResp& out) {
    // The callback's index follows the position in the key list: 0 is "token", anything else is
    // "header".
    return json::readObject(v, {"token", "header"}, [&](std::size_t i, json::Value f) -> Status {
        if (i == 0) return json::read(f, out.Token);
        return vl::read(f, out.header);
    });
}

Decoder intoPull(std::vector<Version>& out) {
    return [&out](SecretString& body) -> Status {
        // Cleared first, so `out` holds only this answer's revisions and nothing left from an
        // earlier use.
        out.clear();
        VL_TRY(json::parseInPlace(body, [&](json::Value root) {
            return json::readArray(root, [&](json::Value e) -> Status {
                // A fresh element is appended and then decoded in place, so no revision is copied
                // after reading.
                out.emplace_back();
                return vl::read(e, out.back());
            });
        }));
        // Checked after the whole array is read: for example, an entry with N 0 fails the answer
        // with the "impossible number" error even if every other revision is valid.
        for (const Version& v : out) {
            if (v.EntryID.empty()) return err("pulled a revision without an entry id");
            if (v.N < 1) {
                return err("pulled revision " + v.EntryID + " v" + std::to_string(v.N) +
                           " has an impossible number");
            }
        }
        return {};
    };
}

SecretString loginBody(const Key& auth, std::string_view email) {
    json::SecretWriter w;
    w.beginObject();
    w.key("auth");
    w.bytes(auth.bytes());
    w.key("email");
    w.string(email);
    w.endObject();
    return w.take();
}

SecretString registerBody(const Key& auth, std::string_view code, const Header& header) {
    json::SecretWriter w;
    w.beginObject();
    w.key("auth");
    w.bytes(auth.bytes());
    w.key("code");
    w.string(code);
    w.key("header");
    w.raw(json::encode(header));  // not secret
    w.endObject();
    return w.take();
}

SecretString passwordBody(const Key& auth, std::string_view email, const Header& header,
                          const Key& old) {
    json::SecretWriter w;
    w.beginObject();
    w.key("auth");
    w.bytes(auth.bytes());
    w.key("email");
    w.string(email);
    w.key("header");
    w.raw(json::encode(header));  // not secret
    // "old" comes last, keeping the order auth < email < header < old.
    w.key("old");
    w.bytes(old.bytes());
    w.endObject();
    return w.take();
}

Result<Login> login(const Context& ctx, std::string_view server, std::string_view email,
                    std::string_view master) {
    std::string base(server);
    KDF kdf;
    // The email is query-escaped, so "a+b@c" is sent as "a%2Bb%40c".
    Reply pre = call(ctx, "GET", base + "/v1/prelogin?email=" + queryEscape(email), "",
                     std::nullopt, into(kdf));
    if (!pre.ok()) return *pre.error;
    auto keys = Derive(master, kdf);
    if (!keys.ok()) return keys.error().wrap("the server's sign-in parameters are refused: ");
    Login out;
    Reply r = call(ctx, "POST", base + "/v1/login", "", loginBody(keys->auth, email).view(),
                   into(out.resp));
    if (!r.ok()) return *r.error;
    // The auth key is moved into the result only after the login endpoint accepted it.
    out.auth = std::move(keys->auth);
    return out;
}

}  // namespace vl::sync
