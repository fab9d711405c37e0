// hostOrURL: the name an imported login gets when its row has none.
//
// The text is parsed as an RFC 3986 URI reference: split into scheme,
// authority and the rest as the RFC's appendix B does, with the scheme and
// the authority (userinfo, host, port) held to the RFC's grammar. Names may
// also carry non-ASCII UTF-8, as internationalised addresses do (RFC 3987).
// Path, query and fragment are only checked for control characters: exports
// hold addresses with unencoded blanks and braces, and their host is still
// the best name for them.
#include <arpa/inet.h>

#include <optional>
#include <string>
#include <string_view>

#include "vault/import.h"

namespace vl {
namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool isSubDelim(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every byte is allowed by `ok` or starts a well-formed percent escape.
template <class Pred>
bool allOf(std::string_view s, Pred ok) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            if (i + 2 >= s.size()) return false;
            if (!isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
            i += 2;
        } else if (!ok(s[i])) {
            return false;
        }
    }
    return true;
}

bool validScheme(std::string_view s) {
    if (s.empty() || !isAlpha(s[0])) return false;
    for (char c : s)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

bool validRegName(std::string_view s) {
    return allOf(s, [](char c) { return isUnreserved(c) || isSubDelim(c); });
}

// "[" ( IPv6address [ "%25" zone ] / IPvFuture ) "]", without the brackets.
bool validIPLiteral(std::string_view s) {
    if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) {
        std::size_t dot = s.find('.');
        if (dot == std::string_view::npos || dot < 2 || dot + 1 == s.size()) return false;
        for (std::size_t i = 1; i < dot; ++i)
            if (!isHex(s[i])) return false;
        for (char c : s.substr(dot + 1))
            if (!(isUnreserved(c) || isSubDelim(c) || c == ':') ||
                static_cast<unsigned char>(c) >= 0x80)
                return false;
        return true;
    }
    std::string_view addr = s, zone;
    if (std::size_t pct = s.find("%25"); pct != std::string_view::npos) {
        addr = s.substr(0, pct);
        zone = s.substr(pct + 3);
        if (zone.empty() || !allOf(zone, isUnreserved)) return false;
    }
    if (addr.size() > 45) return false;
    std::string copy(addr);
    unsigned char out[16];
    return inet_pton(AF_INET6, copy.c_str(), out) == 1;
}

// The host and port as written; an empty text when the reference has no
// authority; nothing when the text is not a URI reference.
std::optional<std::string_view> referenceHost(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;

    std::string_view rest = text;
    std::size_t colon = rest.find(':');
    std::size_t stop = rest.find_first_of("/?#");
    if (colon != std::string_view::npos && colon < stop) {
        // A colon before any slash either ends a scheme or makes the text
        // invalid (a relative path's first segment cannot hold one).
        if (!validScheme(rest.substr(0, colon))) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
    if (rest.substr(0, 2) != "//") return std::string_view();
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

    std::string_view hostport = authority;
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        auto userinfo = authority.substr(0, at);
        if (!allOf(userinfo, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }))
            return std::nullopt;
        hostport = authority.substr(at + 1);
    }

    std::string_view host, port;
    bool hasPort = false;
    if (!hostport.empty() && hostport[0] == '[') {
        std::size_t close = hostport.find(']');
        if (close == std::string_view::npos || !validIPLiteral(hostport.substr(1, close - 1)))
            return std::nullopt;
        host = hostport.substr(0, close + 1);
        std::string_view after = hostport.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            hasPort = true;
            port = after.substr(1);
        }
    } else {
        std::size_t c = hostport.find(':');
        host = hostport.substr(0, c);
        if (c != std::string_view::npos) {
            hasPort = true;
            port = hostport.substr(c + 1);
        }
        if (!validRegName(host)) return std::nullopt;
    }
    for (char c : port)
        if (!isDigit(c)) return std::nullopt;
    if (host.empty()) return std::string_view();
    // An empty port is no port (RFC 3986 section 6.2.3).
    if (!hasPort || port.empty()) return host;
    return hostport;
}

}  // namespace

std::string hostOrURL(std::string_view text) {
    if (auto host = referenceHost(text); host && !host->empty()) return std::string(*host);
    if (!text.empty()) return std::string(text);
    return "(unnamed)";
}

}  // namespace vl
