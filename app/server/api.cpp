/*
 * Routes each request to one of six handlers by collapsed path and method, and turns each
 * handler's outcome into an ApiResponse. Handlers parse the JSON body or the query, check it
 * against config_.limits and then call storage_. Storage errors pass through failure, which keeps
 * 5xx detail in the internal field. login and changePassword consult both throttles before
 * touching stored credentials and report failed attempts to both.
 */
#include "api.h"

#include <algorithm>
#include <array>

#include "secrets.h"
#include "source.h"
#include "vault/json.h"
#include "vault/records.h"
#include "vault/secret.h"

namespace vls {
namespace {

using vl::json::Value;

// The {} fields leave allow and internal empty.
ApiResponse text(int status, std::string body) {
    return {status, std::move(body), false, {}, {}};
}
ApiResponse jsonBody(int status, std::string body) {
    return {status, std::move(body), true, {}, {}};
}

// Storage refusals go out as they are; engine failures only as "internal
// error", or as 503 while the database cannot be reached (nothing was
// recorded, and asking again later is the remedy).
ApiResponse failure(const vl::Error& e) {
    if (e.status == 503) {
        ApiResponse r = text(503, "storage unavailable, try again later");
        r.internal = e.text;
        return r;
    }
    // Any status outside 400..499 is masked, so even an error carrying 200 or 302 goes out as 500.
    if (e.status >= 500 || e.status < 400) {
        ApiResponse r = text(500, "internal error");
        r.internal = e.text;
        return r;
    }
    return text(e.status, e.text);
}

ApiResponse malformed() {
    return text(400, "malformed request body");
}
ApiResponse throttledAnswer() {
    return text(429, "too many failed attempts, try again later");
}

// Admits only bytes 0x21..0x7e. Space, DEL and control bytes fail, and so do bytes of 0x80 and
// above, whether char is signed (negative) or unsigned (above 0x7e).
bool printableASCII(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Unlike printableASCII, this lets spaces and bytes of 0x80 and above through, so an e-mail may
// contain them; only C0 controls and DEL count.
bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::optional<ApiResponse> checkEmail(std::string_view email, const ApiLimits& lim) {
    if (email.empty()) return text(400, "missing e-mail");
    if (email.size() > lim.maxEmailBytes || hasControl(email)) return text(400, "invalid e-mail");
    return std::nullopt;
}

std::optional<ApiResponse> checkAuth(const vl::Bytes& auth, std::string_view name) {
    // The field name goes into the text, for example "old must be 32 bytes".
    if (auth.size() != 32) return text(400, std::string(name) + " must be 32 bytes");
    return std::nullopt;
}

// "/v1//login" and "//v1/login" route like "/v1/login": a server address
// given with a trailing slash doubles the slash in front of the path.
std::string collapseSlashes(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path)
        if (!(c == '/' && !out.empty() && out.back() == '/')) out.push_back(c);
    return out;
}

// E-mails never hold control characters (checkEmail), so the line break
// cannot be forged.
std::string throttleKey(const std::string& emailKey, const std::string& source) {
    return emailKey + "\n" + source;
}

}  // namespace

Api::Api(Storage& storage, ApiConfig config, WallClock now, Throttle& perAccountSource,
         Throttle& perSource)
    : storage_(storage),
      config_(config),
      now_(std::move(now)),
      perAccountSource_(perAccountSource),
      perSource_(perSource) {}

// Scans the table in order. A path match with the wrong method adds that method to Allow: a POST
// to /v1/versions collects "GET, HEAD" and then ", PUT", giving a 405 with Allow "GET, HEAD, PUT".
ApiResponse Api::handle(const ApiRequest& req) const {
    using Handler = ApiResponse (Api::*)(const ApiRequest&) const;
    struct Route {
        std::string_view path;
        std::string_view method;
        Handler handler;
    };
    static constexpr std::array kRoutes = {
        Route{"/v1/register", "POST", &Api::registerAccount},
        Route{"/v1/prelogin", "GET", &Api::prelogin},
        Route{"/v1/login", "POST", &Api::login},
        Route{"/v1/versions", "GET", &Api::pull},
        Route{"/v1/versions", "PUT", &Api::push},
        Route{"/v1/password", "POST", &Api::changePassword},
    };
    std::string path = collapseSlashes(req.path);
    // HEAD reaches the GET handler; method names are matched case-sensitively.
    std::string method = req.method == "HEAD" ? std::string("GET") : req.method;
    std::string allow;
    for (const auto& r : kRoutes) {
        if (r.path != path) continue;
        if (r.method == method) return (this->*r.handler)(req);
        if (!allow.empty()) allow += ", ";
        allow += r.method;
        if (r.method == "GET") allow += ", HEAD";
    }
    if (allow.empty()) return text(404, "not found");
    ApiResponse r = text(405, "method not allowed");
    r.allow = std::move(allow);
    return r;
}

ApiResponse Api::registerAccount(const ApiRequest& req) const {
    vl::Bytes auth;
    std::string code;
    vl::Header header;
    auto parsed = vl::json::parse(req.body, [&](Value root) {
        // readObject hands over each value with its index in the key list, so i selects the field:
        // 0 is auth, 1 is code, 2 is header.
        return vl::json::readObject(root, {"auth", "code", "header"},
                                    [&](std::size_t i, Value v) -> vl::Status {
                                        if (i == 0) return vl::json::read(v, auth);
                                        if (i == 1) return vl::json::read(v, code);
                                        return vl::read(v, header);
                                    });
    });
    if (!parsed) return malformed();
    if (auto bad = checkAuth(auth, "auth")) return *bad;
    if (auto bad = checkEmail(header.Email, config_.limits)) return *bad;
    // An over-long code gets a 403 before storage is asked.
    if (code.size() > config_.limits.maxCodeBytes) return text(403, "registration code refused");

    // Storage receives only digests of the auth key and the code, together with the header
    // re-encoded from what was parsed.
    NewAccount a{emailKey(header.Email), vl::json::encode(header), authDigest(auth)};
    auto r = storage_.createAccount(a, codeDigest(code), config_.openRegistration, now_());
    if (!r) return failure(r.error());
    return text(201, "");
}

ApiResponse Api::prelogin(const ApiRequest& req) const {
    // With several email parameters, find returns one of them.
    auto it = req.query.find("email");
    if (it == req.query.end()) return text(400, "missing e-mail");
    if (auto bad = checkEmail(it->second, config_.limits)) return *bad;
    auto account = storage_.findAccount(emailKey(it->second));
    // An error in 400..499 from findAccount goes out with storage's own status and text.
    if (!account) return failure(account.error());
    vl::Header header;
    if (auto r = vl::json::decode(account->headerJSON, header); !r)
        return failure(vl::err("stored header: " + r.error().text, 500));
    return jsonBody(200, vl::json::encode(header.Kdf));
}

ApiResponse Api::login(const ApiRequest& req) const {
    vl::Bytes auth;
    std::string email;
    auto parsed = vl::json::parse(req.body, [&](Value root) {
        return vl::json::readObject(root, {"auth", "email"},
                                    [&](std::size_t i, Value v) -> vl::Status {
                                        if (i == 0) return vl::json::read(v, auth);
                                        return vl::json::read(v, email);
                                    });
    });
    if (!parsed) return malformed();
    if (auto bad = checkEmail(email, config_.limits)) return *bad;
    if (auto bad = checkAuth(auth, "auth")) return *bad;

    std::string key = emailKey(email);
    std::string source = sourceKey(req.remoteAddr);
    std::string accountSource = throttleKey(key, source);
    // The throttles are checked before the lookup, so a throttled source gets 429 even with the
    // right key.
    if (perSource_.throttled(source) || perAccountSource_.throttled(accountSource))
        return throttledAnswer();

    auto account = storage_.findAccount(key);
    // Only a 404 from findAccount is treated as a wrong sign-in; any other error goes out through
    // failure.
    if (!account && account.error().status != 404) return failure(account.error());
    // An unknown e-mail fails like a wrong key and counts the same.
    if (!account || !sameDigest(account->authHash, authDigest(auth))) {
        perSource_.failed(source);
        perAccountSource_.failed(accountSource);
        return text(401, "wrong e-mail or auth key");
    }
    // The source's own count stays: signing in to an account of one's own
    // must not buy more guesses at others.
    perAccountSource_.succeeded(accountSource);

    std::string token = newToken();
    auto now = now_();
    // The token itself is never stored. Storage gets its digest, the account's current auth hash
    // and an expiry of now plus tokenTTL in nanoseconds.
    auto added = storage_.addToken(tokenDigest(token), account->id, account->authHash,
                                   now + static_cast<UnixNanos>(config_.tokenTTL.count()), now);
    if (!added) return failure(added.error());

    vl::json::Writer w;
    w.beginObject();
    w.key("token");
    w.string(token);
    w.key("header");
    // headerJSON is inserted exactly as stored, without decoding and re-encoding.
    w.raw(account->headerJSON);
    w.endObject();
    // The token is wiped from this local once the writer holds a copy; the response body still
    // contains it.
    vl::wipe(token.data(), token.size());
    return jsonBody(200, w.take());
}

vl::Result<std::int64_t> Api::bearerAccount(const ApiRequest& req) const {
    std::string_view h = req.authorization;
    constexpr std::string_view kScheme = "bearer ";
    // The scheme match is case-insensitive: each header byte A-Z is lowered before it is compared
    // with "bearer ". A header of exactly "Bearer " (7 bytes) fails the size test.
    if (h.size() <= kScheme.size() ||
        !std::equal(kScheme.begin(), kScheme.end(), h.begin(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b + 32 : b); }))
        return vl::err("missing bearer token", 401);
    std::string_view token = h.substr(kScheme.size());
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (token.empty()) return vl::err("missing bearer token", 401);
    return storage_.tokenAccount(tokenDigest(token), now_());
}

ApiResponse Api::pull(const ApiRequest& req) const {
    auto account = bearerAccount(req);
    if (!account) return failure(account.error());
    std::optional<UnixNanos> after;
    if (auto it = req.query.find("after"); it != req.query.end()) {
        // after must parse as RFC 3339; leaving it out passes no lower bound to storage.
        auto t = vl::parseRFC3339(it->second);
        if (!t) return text(400, "invalid after time");
        after = toNanos(*t);
    }
    auto versions = storage_.pull(*account, after);
    if (!versions) return failure(versions.error());
    vl::json::Writer w;
    std::size_t size = 2;
    // The reserve estimate lets each blob grow by a third in the text, adds 160 bytes per version
    // for the other fields and 2 for the brackets, so a 300-byte blob adds 560.
    for (const auto& v : *versions) size += v.Blob.size() * 4 / 3 + 160;
    w.reserve(size);
    w.beginArray();
    for (const auto& v : *versions) vl::write(w, v);
    w.endArray();
    return jsonBody(200, w.take());
}

ApiResponse Api::push(const ApiRequest& req) const {
    auto account = bearerAccount(req);
    if (!account) return failure(account.error());
    vl::Version v;
    if (!vl::json::decode(req.body, v)) return malformed();
    const auto& lim = config_.limits;
    // An entry id must be 1..maxEntryIDBytes bytes, each in 0x21..0x7e.
    if (v.EntryID.empty() || v.EntryID.size() > lim.maxEntryIDBytes || !printableASCII(v.EntryID))
        return text(400, "invalid entry id");
    if (v.N < 1) return text(400, "invalid revision number");
    if (v.Blob.empty()) return text(400, "empty blob");
    // An oversized blob answers 413 rather than 400, and it is checked after the empty case.
    if (v.Blob.size() > lim.maxBlobBytes) return text(413, "blob too large");
    auto stored = storage_.push(*account, v, now_());
    if (!stored) return failure(stored.error());
    return jsonBody(200, vl::json::encode(*stored));
}

ApiResponse Api::changePassword(const ApiRequest& req) const {
    vl::Bytes auth, old;
    std::string email;
    vl::Header header;
    auto parsed = vl::json::parse(req.body, [&](Value root) {
        return vl::json::readObject(root, {"auth", "email", "header", "old"},
                                    [&](std::size_t i, Value v) -> vl::Status {
                                        if (i == 0) return vl::json::read(v, auth);
                                        if (i == 1) return vl::json::read(v, email);
                                        if (i == 2) return vl::read(v, header);
                                        return vl::json::read(v, old);
                                    });
    });
    if (!parsed) return malformed();
    if (auto bad = checkEmail(email, config_.limits)) return *bad;
    if (auto bad = checkAuth(auth, "auth")) return *bad;
    if (auto bad = checkAuth(old, "old")) return *bad;
    std::string key = emailKey(email);
    // The new header must belong to the same account.
    if (emailKey(header.Email) != key) return text(400, "header e-mail does not match");

    std::string source = sourceKey(req.remoteAddr);
    std::string accountSource = throttleKey(key, source);
    if (perSource_.throttled(source) || perAccountSource_.throttled(accountSource))
        return throttledAnswer();
    // The old key's digest is computed once; changeCredentials compares it with the stored hash
    // through the sameDigest callback.
    Digest oldHash = authDigest(old);
    auto r = storage_.changeCredentials(
        key, [&](const Digest& stored) { return sameDigest(stored, oldHash); },
        vl::json::encode(header), authDigest(auth));
    if (!r) {
        // Only a 401 from storage counts as a failed attempt; any other error leaves both
        // throttles alone.
        if (r.error().status == 401) {
            perSource_.failed(source);
            perAccountSource_.failed(accountSource);
        }
        return failure(r.error());
    }
    // As in login, success is reported only to the per-account-source throttle.
    perAccountSource_.succeeded(accountSource);
    return text(204, "");
}

}  // namespace vls
