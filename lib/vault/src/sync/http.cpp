#include "sync/http.h"

#include "sync/curl_library.h"

#include "vault/secret.h"
#include "vault/text.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace vl::sync {
namespace {

// libcurl copies what it sends into buffers of its own (the request it
// builds, with the Authorization line and a small body, lives for the
// exchange; our header lines are copied too) and frees them as they are. Its
// memory goes through these, so every block it frees is wiped whole first.
void* curlMalloc(std::size_t n) {
    return std::malloc(n);
}
void curlFree(void* p) {
    if (p == nullptr) return;
    wipe(p, malloc_usable_size(p));
    std::free(p);
}
void* curlRealloc(void* p, std::size_t n) {
    if (p == nullptr) return std::malloc(n);
    // Always a new block, so the old one goes back wiped.
    std::size_t old = malloc_usable_size(p);
    void* q = std::malloc(n == 0 ? 1 : n);
    if (q == nullptr) return nullptr;
    std::memcpy(q, p, std::min(old, n));
    curlFree(p);
    return q;
}
char* curlStrdup(const char* s) {
    std::size_t n = std::strlen(s) + 1;
    auto* p = static_cast<char*>(std::malloc(n));
    if (p != nullptr) std::memcpy(p, s, n);
    return p;
}
void* curlCalloc(std::size_t n, std::size_t size) {
    return std::calloc(n, size);
}

// The opened library; reached only after Client::ready() has succeeded.
const CurlLibrary& api() {
    static const CurlLibrary& lib = *curlLibrary().value();
    return lib;
}

// The process's one HTTP client: libcurl set up once, and a share handle so
// that every exchange reuses the same connections, DNS answers and TLS
// sessions whichever thread runs it.
class Client {
  public:
    // Opens libcurl and sets the client up, the first time; fails when
    // libcurl cannot be opened.
    static Status ready() {
        if (auto lib = curlLibrary(); !lib) return lib.error();
        get();
        return {};
    }
    static Client& get() {
        static Client c;
        return c;
    }
    CURLSH* share() const { return share_; }

  private:
    Client() {
        // The first set-up in the process chooses libcurl's memory functions.
        if (api().global_init_mem(CURL_GLOBAL_DEFAULT, &curlMalloc, &curlFree, &curlRealloc,
                                  &curlStrdup, &curlCalloc) != CURLE_OK)
            std::abort();
        share_ = api().share_init();
        if (share_ == nullptr) std::abort();
        api().share_setopt(share_, CURLSHOPT_LOCKFUNC, &Client::lock);
        api().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Client::unlock);
        api().share_setopt(share_, CURLSHOPT_USERDATA, this);
        api().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        api().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        api().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Client() { api().share_cleanup(share_); }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Client*>(self)->locks_[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Client*>(self)->locks_[static_cast<std::size_t>(data)].unlock();
    }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

struct EasyDeleter {
    void operator()(CURL* h) const { api().easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { api().multi_cleanup(m); }
};
// The list's lines are ours (copies made by curl_slist_append): wiped here
// even should libcurl have been set up by someone else without our free.
struct ListDeleter {
    void operator()(curl_slist* l) const {
        for (curl_slist* n = l; n != nullptr; n = n->next) wipe(n->data, std::strlen(n->data));
        api().slist_free_all(l);
    }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { api().url_cleanup(u); }
};

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool isLoopbackHost(std::string host) {
    if (equalsNoCase(host, "localhost")) return true;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        in6_addr a6{};
        return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
    }
    in_addr a4{};
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 &&
           (ntohl(a4.s_addr) >> 24) == 127;  // 127.0.0.0/8
}

// Token characters of an HTTP method (RFC 9110).
bool validMethod(std::string_view m) {
    if (m.empty()) return false;
    return std::all_of(m.begin(), m.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    });
}

// A header value may not carry control characters: a token from an answer
// must not be able to add lines to our request.
bool validHeaderValue(std::string_view v) {
    return std::none_of(v.begin(), v.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

std::string_view trimSpace(std::string_view s) {
    constexpr std::string_view ws = " \t\n\v\f\r";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// What one exchange has seen so far. Header blocks arrive one per answer
// (interim 1xx answers included); the body belongs to the last.
struct Exchange {
    const Context* ctx = nullptr;
    SecretString body;  // may carry a token
    bool truncated = false;
    long blockStatus = 0;
    // Set once the headers of the final answer are in: from then on the
    // status is known.
    bool finalHeaders = false;
    long finalStatus = 0;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) noexcept {
    auto* x = static_cast<Exchange*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        x->blockStatus = 0;
        x->finalHeaders = false;
        x->body.clear();
        auto sp = line.find(' ');
        if (sp != std::string_view::npos && line.size() >= sp + 4) {
            long code = 0;
            for (char c : line.substr(sp + 1, 3)) {
                if (c < '0' || c > '9') return size * n;
                code = code * 10 + (c - '0');
            }
            x->blockStatus = code;
        }
    } else if (trimSpace(line).empty() && x->blockStatus >= 200) {
        x->finalHeaders = true;
        x->finalStatus = x->blockStatus;
    }
    return size * n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) noexcept {
    auto* x = static_cast<Exchange*>(user);
    std::size_t len = size * n;
    std::size_t room = kMaxAnswer - std::min(kMaxAnswer, x->body.size());
    try {
        if (len > room) {
            // Keep the first kMaxAnswer bytes and stop reading: the short
            // count ends the transfer, and what was read is used as it is.
            x->body.append(data, room);
            x->truncated = true;
            return room;
        }
        x->body.append(data, len);
    } catch (...) {
        return 0;  // out of memory: end the transfer
    }
    return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    auto* x = static_cast<Exchange*>(user);
    return x->ctx->done() ? 1 : 0;
}

// Scheme, host and port of an absolute URL, in lower case with the default
// port filled in; empty when the URL does not parse.
struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

Origin originOf(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> u(api().url());
    if (!u) std::abort();
    if (api().url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    auto part = [&](CURLUPart what, unsigned flags) {
        char* p = nullptr;
        std::string out;
        if (api().url_get(u.get(), what, &p, flags) == CURLUE_OK && p != nullptr) out = p;
        api().free(p);
        std::transform(out.begin(), out.end(), out.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return out;
    };
    return {part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0),
            part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request and its answer; redirects are returned, never followed.
struct Hop {
    int status = 0;
    std::string location;  // absolute, when the answer is a redirect with one
    SecretString body;
    std::optional<std::string> failure;  // why no usable answer came
};

Hop exchange(const Context& ctx, CURL* e, CURLM* m, const std::string& method,
             const std::string& url, std::string_view token, std::optional<std::string_view> body,
             long limitMs, bool deadlineRules) {
    CURLSH* share = Client::get().share();
    api().easy_reset(e);
    Exchange x;
    x.ctx = &ctx;
    char errbuf[CURL_ERROR_SIZE] = {};

    api().easy_setopt(e, CURLOPT_SHARE, share);
    api().easy_setopt(e, CURLOPT_URL, url.c_str());
    api().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    api().easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    api().easy_setopt(e, CURLOPT_TIMEOUT_MS, limitMs);
    // Redirects are followed by call(), which checks every hop first.
    api().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    api().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    api().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    api().easy_setopt(e, CURLOPT_USERAGENT, "vestrel");
    api().easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    api().easy_setopt(e, CURLOPT_HEADERDATA, &x);
    api().easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    api().easy_setopt(e, CURLOPT_WRITEDATA, &x);
    api().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    api().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    api().easy_setopt(e, CURLOPT_XFERINFODATA, &x);

    if (body) {
        api().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        // Never null: a null body would have libcurl read one from stdin.
        api().easy_setopt(e, CURLOPT_POSTFIELDS, body->empty() ? "" : body->data());
        if (method != "POST") api().easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
        api().easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        api().easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        api().easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    // libcurl's own default headers are switched off: the request carries no
    // Accept, no Content-Type and no Expect, only the bearer when given.
    curl_slist* raw = nullptr;
    for (const char* line : {"Accept:", "Content-Type:", "Expect:"}) {
        curl_slist* next = api().slist_append(raw, line);
        if (next == nullptr) std::abort();
        raw = next;
    }
    std::unique_ptr<curl_slist, ListDeleter> headers(raw);
    if (!token.empty()) {
        SecretString auth("Authorization: Bearer ");
        auth.append(token);
        auth.push_back('\0');
        curl_slist* next = api().slist_append(headers.get(), auth.data());
        if (next == nullptr) std::abort();
        headers.release();
        headers.reset(next);
    }
    api().easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

    // Run the exchange on a private multi handle so that a cancelled context
    // is noticed within one poll interval, even while the server is silent.
    api().multi_add_handle(m, e);
    bool cancelled = false;
    for (;;) {
        int running = 0;
        if (api().multi_perform(m, &running) != CURLM_OK) break;
        if (running == 0) break;
        if (ctx.done()) {
            cancelled = true;
            break;
        }
        api().multi_poll(m, nullptr, 0, 50, nullptr);
    }
    CURLcode rc = CURLE_OK;
    if (!cancelled) {
        int left = 0;
        while (CURLMsg* msg = api().multi_info_read(m, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) rc = msg->data.result;
        }
    }
    api().multi_remove_handle(m, e);
    // Our header lines (the bearer's among them) go as soon as the exchange
    // is over; libcurl's copy of the request went when it was sent.
    api().easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    headers.reset();

    Hop hop;
    // A stalled or cancelled exchange fails as such even when the headers
    // were in: half an answer is not the server's answer.
    if (cancelled || (rc != CURLE_OK && ctx.done())) {
        hop.failure = ctx.reason();
        return hop;
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        hop.failure = deadlineRules ? std::string("context deadline exceeded")
                                    : "no complete answer within " +
                                          std::to_string(kExchangeLimitMs / 1000) + " seconds";
        return hop;
    }
    if (rc != CURLE_OK && !x.finalHeaders) {
        hop.failure = errbuf[0] != '\0' ? errbuf : api().easy_strerror(rc);
        return hop;
    }
    // From here a failure was a read error inside the answer's body (or the
    // cut at kMaxAnswer); what was read is used.
    if (x.finalHeaders) {
        hop.status = static_cast<int>(x.finalStatus);
    } else {
        long code = 0;
        api().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
        hop.status = static_cast<int>(code);
    }
    if (isRedirect(hop.status)) {
        char* loc = nullptr;
        if (api().easy_getinfo(e, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc != nullptr)
            hop.location = loc;
    }
    hop.body = std::move(x.body);
    return hop;
}

Reply failure(std::string_view method, const std::string& url, std::string_view why) {
    return Reply{0, err(std::string(method) + " " + redactAddress(url) + ": " + std::string(why))};
}

}  // namespace

std::string queryEscape(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3);
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 15]);
        }
    }
    return out;
}

Status checkTransport(std::string_view url) {
    // The URL parser needs libcurl opened and initialised.
    if (auto s = Client::ready(); !s) return s;
    std::unique_ptr<CURLU, UrlDeleter> u(api().url());
    if (!u) std::abort();
    std::string text(url);
    if (CURLUcode rc = api().url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
        return err("parse \"" + redactAddress(text) + "\": " + api().url_strerror(rc));
    }
    char* scheme = nullptr;
    char* host = nullptr;
    api().url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
    api().url_get(u.get(), CURLUPART_HOST, &host, 0);
    std::string s = scheme ? scheme : "";
    std::string h = host ? host : "";
    api().free(scheme);
    api().free(host);
    if (s == "https") return {};
    if (s != "http")
        return err("unsupported protocol scheme \"" + s + "\" in \"" + redactAddress(text) + "\"");
    if (!isLoopbackHost(h)) {
        return err("refusing plain http to " + h +
                   ": the auth key and token would cross the network unencrypted; use an https "
                   "address");
    }
    return {};
}

Reply call(const Context& ctx, std::string_view method, const std::string& url,
           std::string_view token, std::optional<std::string_view> body, const Decoder& decode) {
    if (!validMethod(method))
        return Reply{0, err("invalid method \"" + std::string(method) + "\"")};
    if (auto s = checkTransport(url); !s) return Reply{0, s.error()};
    if (!validHeaderValue(token)) return Reply{0, err("invalid token in authorization header")};

    // The 30-second limit over every hop, shortened to the caller's deadline.
    using Clock = Context::Clock;
    auto end = Clock::now() + std::chrono::milliseconds(kExchangeLimitMs);
    bool deadlineRules = false;
    if (auto d = ctx.deadline(); d && *d < end) {
        end = *d;
        deadlineRules = true;
    }
    if (ctx.done()) return failure(method, url, ctx.reason());

    std::unique_ptr<CURL, EasyDeleter> h(api().easy_init());
    std::unique_ptr<CURLM, MultiDeleter> m(api().multi_init());
    if (!h || !m) std::abort();

    // Every hop must pass the rule of the configured address, and what
    // belongs to the server (the body, the bearer) never leaves its origin.
    const Origin home = originOf(url);
    std::string hopURL = url, hopMethod(method);
    std::optional<std::string_view> hopBody = body;
    std::string_view hopToken = token;
    Hop hop;
    for (long redirects = 0;; ++redirects) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        long limitMs = std::max<long>(1, static_cast<long>(left));
        hop = exchange(ctx, h.get(), m.get(), hopMethod, hopURL, hopToken, hopBody, limitMs,
                       deadlineRules);
        if (hop.failure) return failure(method, url, *hop.failure);
        if (!isRedirect(hop.status) || hop.location.empty()) break;

        if (redirects == kMaxRedirects) return failure(method, url, "stopped after 10 redirects");
        const std::string& next = hop.location;
        auto refused = [&](const std::string& why) {
            return failure(
                method, url,
                "refused redirect to " + cleanForeignText(redactAddress(next)) + ": " + why);
        };
        if (auto s = checkTransport(next); !s) return refused(s.error().text);
        const Origin there = originOf(next);
        if (home.scheme == "https" && there.scheme != "https")
            return refused("an https exchange does not continue over plain http");
        // 301, 302 and 303 turn every method but HEAD into a GET without a
        // body; 307 and 308 repeat the request as it was.
        if (hop.status != 307 && hop.status != 308 && hopMethod != "GET" && hopMethod != "HEAD") {
            hopMethod = "GET";
            hopBody.reset();
        }
        if (!(there == home)) {
            if (hopBody) return refused("the request body is not sent to another origin");
            hopToken = {};
        }
        hopURL = next;
    }

    const int status = hop.status;
    if (status >= 300) {
        return Reply{status, err(std::string(method) + " " + redactAddress(url) + ": " +
                                     std::to_string(status) + " " +
                                     cleanForeignText(trimSpace(hop.body.view())),
                                 status)};
    }
    if (decode) {
        if (auto s = decode(hop.body); !s) {
            Error e2 = s.error();
            e2.status = status;
            return Reply{status, e2};
        }
    }
    return Reply{status, std::nullopt};
}

}  // namespace vl::sync
