#include "sync/http.h"

#include "vault/secret.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

namespace vl::sync {
namespace {

// The process's one HTTP client: libcurl set up once, and a share handle so
// that every exchange reuses the same connections, DNS answers and TLS
// sessions whichever thread runs it.
class Client {
  public:
    static Client& get() {
        static Client c;
        return c;
    }
    CURLSH* share() const { return share_; }

  private:
    Client() {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
        share_ = curl_share_init();
        if (share_ == nullptr) std::abort();
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Client::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Client::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Client() { curl_share_cleanup(share_); }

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
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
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
// (redirects and interim 1xx answers included); the body belongs to the last.
struct Exchange {
    const Context* ctx = nullptr;
    std::string body;
    bool truncated = false;
    long blockStatus = 0;
    bool blockHasLocation = false;
    // Set once the headers of an answer that will not be followed are in:
    // from then on the status is known and a failure is only a read error.
    bool finalHeaders = false;
    long finalStatus = 0;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto* x = static_cast<Exchange*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        x->blockStatus = 0;
        x->blockHasLocation = false;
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
    } else if (line.size() >= 9 && equalsNoCase(line.substr(0, 9), "location:")) {
        x->blockHasLocation = true;
    } else if (trimSpace(line).empty() && x->blockStatus >= 200) {
        bool followed = x->blockStatus >= 300 && x->blockStatus < 400 && x->blockStatus != 304 &&
                        x->blockHasLocation;
        if (!followed) {
            x->finalHeaders = true;
            x->finalStatus = x->blockStatus;
        }
    }
    return size * n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
    auto* x = static_cast<Exchange*>(user);
    std::size_t len = size * n;
    std::size_t room = kMaxAnswer - std::min(kMaxAnswer, x->body.size());
    if (len > room) {
        // Keep the first kMaxAnswer bytes and stop reading: the short count
        // ends the transfer, and what was read is used as it is.
        x->body.append(data, room);
        x->truncated = true;
        return room;
    }
    x->body.append(data, len);
    return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* x = static_cast<Exchange*>(user);
    return x->ctx->done() ? 1 : 0;
}

Reply failure(std::string_view method, const std::string& url, std::string_view why) {
    return Reply{0, err(std::string(method) + " " + url + ": " + std::string(why))};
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
    Client::get();  // the URL parser needs libcurl initialised
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) std::abort();
    std::string text(url);
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
        return err("parse \"" + text + "\": " + curl_url_strerror(rc));
    }
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
    std::string s = scheme ? scheme : "";
    std::string h = host ? host : "";
    curl_free(scheme);
    curl_free(host);
    if (s == "https") return {};
    if (s != "http") return err("unsupported protocol scheme \"" + s + "\" in \"" + text + "\"");
    if (!isLoopbackHost(h)) {
        return err("refusing plain http to " + h +
                   ": the auth key and token would cross the network unencrypted; use an https "
                   "address");
    }
    return {};
}

Reply call(const Context& ctx, std::string_view method, const std::string& url,
           std::string_view token, const std::optional<std::string>& body, const Decoder& decode) {
    if (!validMethod(method))
        return Reply{0, err("invalid method \"" + std::string(method) + "\"")};
    if (auto s = checkTransport(url); !s) return Reply{0, s.error()};
    if (!validHeaderValue(token)) return Reply{0, err("invalid token in authorization header")};

    // The 30-second limit, shortened to the caller's deadline.
    long limitMs = kExchangeLimitMs;
    bool deadlineRules = false;
    if (auto d = ctx.deadline()) {
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*d - Context::Clock::now()).count();
        if (left < limitMs) {
            limitMs = std::max<long>(1, static_cast<long>(left));
            deadlineRules = true;
        }
    }
    if (ctx.done()) return failure(method, url, ctx.reason());

    CURLSH* share = Client::get().share();
    std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> m(curl_multi_init());
    if (!h || !m) std::abort();
    CURL* e = h.get();

    Exchange x;
    x.ctx = &ctx;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string methodText(method);
    bool https = url.size() >= 6 && equalsNoCase(std::string_view(url).substr(0, 6), "https:");

    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, limitMs);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Once on https, a redirect may not drop to plain http.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "vestrel");
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &x);

    if (body) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
        if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, methodText.c_str());
    } else if (method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, methodText.c_str());
    }

    // libcurl's own default headers are switched off: the request carries no
    // Accept, no Content-Type and no Expect, only the bearer when given.
    // Without CURLOPT_UNRESTRICTED_AUTH libcurl drops this header when a
    // redirect leads to another host.
    curl_slist* raw = nullptr;
    for (const char* line : {"Accept:", "Content-Type:", "Expect:"}) {
        curl_slist* next = curl_slist_append(raw, line);
        if (next == nullptr) std::abort();
        raw = next;
    }
    std::unique_ptr<curl_slist, ListDeleter> headers(raw);
    if (!token.empty()) {
        std::string auth = "Authorization: Bearer " + std::string(token);
        curl_slist* next = curl_slist_append(headers.get(), auth.c_str());
        wipe(auth.data(), auth.size());
        if (next == nullptr) std::abort();
        headers.release();
        headers.reset(next);
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

    // Run the exchange on a private multi handle so that a cancelled context
    // is noticed within one poll interval, even while the server is silent.
    curl_multi_add_handle(m.get(), e);
    bool cancelled = false;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(m.get(), &running) != CURLM_OK) break;
        if (running == 0) break;
        if (ctx.done()) {
            cancelled = true;
            break;
        }
        curl_multi_poll(m.get(), nullptr, 0, 50, nullptr);
    }
    CURLcode rc = CURLE_OK;
    if (!cancelled) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m.get(), &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) rc = msg->data.result;
        }
    }
    curl_multi_remove_handle(m.get(), e);

    if (cancelled) {
        if (!x.finalHeaders) return failure(method, url, ctx.reason());
    } else if (rc != CURLE_OK && !x.finalHeaders) {
        if (ctx.done()) return failure(method, url, ctx.reason());
        if (rc == CURLE_OPERATION_TIMEDOUT && deadlineRules) {
            return failure(method, url, "context deadline exceeded");
        }
        std::string why = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
        return failure(method, url, why);
    }
    // From here a failure was a read error inside the answer's body; what was
    // read is used.
    int status = 0;
    if (x.finalHeaders) {
        status = static_cast<int>(x.finalStatus);
    } else {
        long code = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
        status = static_cast<int>(code);
    }

    if (status >= 300) {
        return Reply{status, err(methodText + " " + url + ": " + std::to_string(status) + " " +
                                     std::string(trimSpace(x.body)),
                                 status)};
    }
    if (decode) {
        if (auto s = decode(x.body); !s) {
            Error e2 = s.error();
            e2.status = status;
            return Reply{status, e2};
        }
    }
    return Reply{status, std::nullopt};
}

}  // namespace vl::sync
