// The server's request handlers, without any HTTP library: the input is one
// request as "METHOD PATH[?QUERY]" on the first line, the Authorization
// header on the second, and the body after it. The handlers run over an
// in-memory store holding one account ("fuzz@example.com") with a live token
// ("fuzz-token"), so pushes and pulls get past the sign-in.
//
// Properties: no crash; no 500 (the store never fails); a JSON answer is
// readable by the sync client's own readers; a 405 names what is allowed.
#include <map>
#include <mutex>
#include <string>

#include "api.h"
#include "fuzz.h"
#include "secrets.h"
#include "sync/wire.h"
#include "vault/records.h"

namespace {

using namespace vls;

// An in-memory Storage behind one mutex: accounts keyed by email key, token hashes mapped to
// account ids, and each account's revisions in push order. Every method either succeeds or returns
// 409, 404 or 401, which is why the target can treat any 500 as a broken property.
class MemoryStorage final : public Storage {
  public:
    // A second account with the same email key is refused with 409. Ids count up from 1, so the
    // single account the entry point creates gets id 1, the id its token is stored under.
    vl::Status createAccount(const NewAccount& a, const Digest&, bool, UnixNanos) override {
        std::lock_guard lock(mu_);
        if (accounts_.count(a.emailKey)) return vl::err("account exists", 409);
        accounts_[a.emailKey] = Account{nextID_++, a.headerJSON, a.authHash};
        return {};
    }
    vl::Result<Account> findAccount(const std::string& emailKey) override {
        std::lock_guard lock(mu_);
        auto it = accounts_.find(emailKey);
        if (it == accounts_.end()) return vl::err("no such account", 404);
        return it->second;
    }
    // The caller's oldMatches decides against the stored hash; only when it agrees are the header
    // and hash replaced, and they are replaced together.
    vl::Status changeCredentials(const std::string& emailKey,
                                 const std::function<bool(const Digest&)>& oldMatches,
                                 const std::string& headerJSON, const Digest& authHash) override {
        std::lock_guard lock(mu_);
        auto it = accounts_.find(emailKey);
        if (it == accounts_.end()) return vl::err("no such account", 404);
        if (!oldMatches(it->second.authHash)) return vl::err("wrong credentials", 401);
        it->second.headerJSON = headerJSON;
        it->second.authHash = authHash;
        return {};
    }
    // Codes are accepted and not kept, so nothing can later look one up.
    vl::Status addCode(const Digest&, UnixNanos) override { return {}; }
    // The expiry, the other digest and the time are ignored, so a stored token stays valid for
    // every request; storing the same hash again overwrites the account it maps to.
    vl::Status addToken(const Digest& tokenHash, std::int64_t accountID, const Digest&, UnixNanos,
                        UnixNanos) override {
        std::lock_guard lock(mu_);
        tokens_[tokenHash] = accountID;
        return {};
    }
    // The time argument is ignored; an unknown hash is a 401, the answer a bad Authorization line
    // should produce.
    vl::Result<std::int64_t> tokenAccount(const Digest& tokenHash, UnixNanos) override {
        std::lock_guard lock(mu_);
        auto it = tokens_.find(tokenHash);
        if (it == tokens_.end()) return vl::err("invalid token", 401);
        return it->second;
    }
    // A revision with the same entry id and number as a held one is idempotent when the blobs
    // match (the held copy comes back with its first server time) and a 409 conflict otherwise. A
    // new revision is stamped now plus the list's length in nanoseconds, so pushes under the fixed
    // clock still get distinct, rising times: the third push for an account gets kNow + 2.
    vl::Result<vl::Version> push(std::int64_t accountID, const vl::Version& v,
                                 UnixNanos now) override {
        std::lock_guard lock(mu_);
        auto& list = versions_[accountID];
        for (const auto& have : list) {
            if (have.EntryID != v.EntryID || have.N != v.N) continue;
            if (have.Blob != v.Blob) return vl::err("conflict", 409);
            return have;
        }
        vl::Version stored = v;
        stored.ServerTime = fromNanos(now + static_cast<UnixNanos>(list.size()));
        list.push_back(stored);
        return stored;
    }
    // Without after, every revision; otherwise only those stamped strictly later, in push order.
    // The subscript creates an empty list for an account with no revisions, so such a pull answers
    // an empty array.
    vl::Result<std::vector<vl::Version>> pull(std::int64_t accountID,
                                              std::optional<UnixNanos> after) override {
        std::lock_guard lock(mu_);
        std::vector<vl::Version> out;
        for (const auto& v : versions_[accountID])
            if (!after || toNanos(v.ServerTime) > *after) out.push_back(v);
        return out;
    }

  private:
    std::mutex mu_;
    std::int64_t nextID_ = 1;
    std::map<std::string, Account> accounts_;
    std::map<Digest, std::int64_t> tokens_;
    std::map<std::int64_t, std::vector<vl::Version>> versions_;
};

// One fixed reading in nanoseconds serves as the Api's clock and the store's times, so every run
// of an input behaves the same; the token's expiry argument is 1000 seconds after it.
constexpr UnixNanos kNow = 1'700'000'000'000'000'000;

// Takes the text up to the next LF off the front of in. Without an LF the rest is the line and in
// becomes empty, so later calls return empty lines.
std::string_view line(std::string_view& in) {
    std::size_t nl = in.find('\n');
    std::string_view l = in.substr(0, nl);
    in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
    return l;
}

// "a=1&b=2" as the HTTP layer hands it over (already decoded).
std::multimap<std::string, std::string> splitQuery(std::string_view q) {
    // Pairs split on '&', key from value on the first '='. A pair without '=' keeps an empty
    // value, "&&" adds an empty key, a trailing '&' adds nothing, and repeated keys are all kept.
    std::multimap<std::string, std::string> out;
    while (!q.empty()) {
        std::size_t amp = q.find('&');
        std::string_view pair = q.substr(0, amp);
        q.remove_prefix(amp == std::string_view::npos ? q.size() : amp + 1);
        std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) {
            out.emplace(std::string(pair), "");
        } else {
            out.emplace(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
        }
    }
    return out;
}

}  // namespace

// Store, throttles and Api are built afresh for each input, so no state carries from one input to
// the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryStorage storage;
    vl::Header header;
    header.Email = std::string("fuzz@example.com");
    header.Kdf = vl::KDF{vl::Bytes(16, 1), 1, 8, 1};
    header.WrappedKey = vl::Bytes(72, 2);
    (void)storage.createAccount(
        NewAccount{emailKey(header.Email), vl::json::encode(header), Digest(32, 3)}, {}, true,
        kNow);
    (void)storage.addToken(tokenDigest("fuzz-token"), 1, {}, kNow + 1'000'000'000'000, kNow);

    // Both throttles get a clock that returns the same time point on every call, so nothing they
    // decide depends on real time.
    Throttle perAccountSource(5, std::chrono::minutes(1),
                              [] { return Throttle::Clock::time_point{}; });
    Throttle perSource(20, std::chrono::minutes(1), [] { return Throttle::Clock::time_point{}; });
    ApiConfig config;
    // Lets registration requests reach the store instead of being refused up front.
    config.openRegistration = true;
    Api api(
        storage, config, [] { return kNow; }, perAccountSource, perSource);

    std::string_view in = vl::fuzz::text(data, size);
    std::string_view first = line(in);
    ApiRequest req;
    // Before the first space is the method, after it the target; a line without a space becomes
    // the whole method with an empty path. "GET /v?after=5" gives method GET, path /v and query
    // after=5.
    std::size_t sp = first.find(' ');
    req.method = std::string(first.substr(0, sp));
    std::string_view target = sp == std::string_view::npos ? "" : first.substr(sp + 1);
    std::size_t qm = target.find('?');
    req.path = std::string(target.substr(0, qm));
    if (qm != std::string_view::npos) req.query = splitQuery(target.substr(qm + 1));
    // The second line is the Authorization value as written; everything after it, line breaks
    // included, is the body.
    req.authorization = std::string(line(in));
    // A single fixed source address, so both throttles count every request against the same
    // source.
    req.remoteAddr = "127.0.0.1";
    req.body = std::string(in);

    ApiResponse r = api.handle(req);
    VL_FUZZ_CHECK(r.status != 500);
    VL_FUZZ_CHECK(r.status >= 200 && r.status < 600);
    if (r.status == 405) VL_FUZZ_CHECK(!r.allow.empty());
    // The reader is picked by substring of the path: versions paths other than PUT read as a pull
    // answer, login but not prelogin as a login answer, prelogin as a KDF, and any other JSON
    // answer as one revision. The login test must exclude prelogin because "prelogin" contains
    // "login".
    if (r.json) {
        if (req.path.find("versions") != std::string::npos && req.method != "PUT") {
            std::vector<vl::Version> pulled;
            vl::SecretString body(r.body);
            VL_FUZZ_CHECK(vl::sync::intoPull(pulled)(body).ok());
        } else if (req.path.find("login") != std::string::npos &&
                   req.path.find("prelogin") == std::string::npos) {
            vl::sync::loginResp resp;
            VL_FUZZ_CHECK(vl::json::decode(r.body, resp).ok());
        } else if (req.path.find("prelogin") != std::string::npos) {
            vl::KDF kdf;
            VL_FUZZ_CHECK(vl::json::decode(r.body, kdf).ok());
        } else {
            vl::Version v;
            VL_FUZZ_CHECK(vl::json::decode(r.body, v).ok());
        }
    } else {
        // A non-JSON answer of 300 or above must carry a body, so every failure explains itself.
        VL_FUZZ_CHECK(r.status < 300 || !r.body.empty());
    }
    return 0;
}
