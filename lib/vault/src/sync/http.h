// The request frame of the sync client: one HTTP exchange with the server.
//
// One libcurl client serves the whole process: connections, DNS answers and
// TLS sessions are shared and reused; each exchange is limited to 30 seconds
// (connecting, sending, redirects and reading the whole answer) and to the
// caller's deadline, and stops early when the caller's context is cancelled.
// At most 10 redirects are followed; the bearer header never goes to another
// host; no cookies are kept; TLS is verified against the system's roots and
// proxies come from the usual environment variables. Answers are read up to
// kMaxAnswer bytes; the rest is dropped.
//
// Plain http is accepted only for a loopback host (localhost, 127.0.0.0/8,
// ::1): the auth key and the token must not cross a network in the clear.
//
// Bodies and tokens may be secrets: the answer is received into a wiping
// buffer and decoded in place, the bearer header is built in one, and every
// block libcurl frees (its copy of the request included) is wiped first.
//
// Thread-safety: call() may run on several threads at once.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vault/context.h"
#include "vault/result.h"
#include "vault/secret.h"

namespace vl::sync {

inline constexpr std::size_t kMaxAnswer = 64u * 1024 * 1024;
inline constexpr long kExchangeLimitMs = 30'000;
inline constexpr long kMaxRedirects = 10;

// Decodes a success answer's body into the caller's record; it may parse
// the body in place (json::parseInPlace).
using Decoder = std::function<Status(SecretString& body)>;

struct Reply {
    int status = 0;  // 0 when no answer was received
    std::optional<Error> error;
    bool ok() const { return !error.has_value(); }
};

// Sends one request. `body` (already encoded JSON) is sent with a
// Content-Length; `token`, when not empty, goes in "Authorization: Bearer".
// A status of 300 or more fails with "METHOD URL: STATUS trimmed-body"; a
// success answer is handed to `decode` when one is given.
Reply call(const Context& ctx, std::string_view method, const std::string& url,
           std::string_view token, std::optional<std::string_view> body,
           const Decoder& decode = {});

// Query-component escaping: letters, digits and "-._~" pass, a blank becomes
// "+", every other byte "%XX" with upper-case hex digits.
std::string queryEscape(std::string_view s);

// Fails unless `url` is https, or http to a loopback host. Nothing is sent.
Status checkTransport(std::string_view url);

}  // namespace vl::sync
