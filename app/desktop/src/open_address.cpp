/*
 * Decides whether an address may be handed to the system browser, as a pure function of its text.
 * mayOpenInBrowser first rejects any control byte, blank or shell metacharacter and any broken
 * percent escape. It then takes the scheme before the first ':' and checks it against a refusal
 * list. When "//" follows, parseAuthority extracts the host and checks the port digits and the
 * host characters.
 */
#include "open_address.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace vl::desktop {
namespace {

// The cast to unsigned char matters because std::isxdigit on a negative char, a byte of 0x80 or
// above, is undefined.
bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Characters a shell would act on. The address never reaches a shell, but an
// opener further down the line (a desktop helper script) might pass it to one.
constexpr std::string_view kShellMeta = "`$;&|<>(){}\\\"'!*";

// A scheme is a letter followed by letters, digits, '+', '-' or '.': "svn+ssh" passes, while
// "1http" and an empty text fail.
bool validScheme(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front()))) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

bool validEscapes(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        // Each '%' needs two hex digits after it. In "%4" the test i + 2 >= size (2 >= 2) fails
        // it, while "%41" passes and i skips past both digits.
        if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
        i += 2;
    }
    return true;
}

// The host of "//userinfo@host:port/...", or false when the authority does not parse.
bool parseAuthority(std::string_view rest, std::string& host) {
    // The authority ends at the first '/', '?' or '#', and with none of them substr keeps the
    // whole rest. Userinfo before the last '@' is dropped, so "a@b@host" yields "host".
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }
    std::string_view port;
    // A bracketed host keeps its brackets: "[::1]:8080" gives host "[::1]" and port "8080", and
    // anything but ':' after ']' fails.
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(authority.substr(0, close + 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port = after.substr(1);
        }
    } else {
        // The last ':' splits off the port; with no ':', substr(0, npos) keeps the whole authority
        // as the host. An empty port, as in "host:", passes the digit check.
        std::size_t colon = authority.rfind(':');
        host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (!std::all_of(port.begin(), port.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return false;
    }
    constexpr std::string_view kHostChars = "-._~%!$&'()*+,;=[]:";
    return std::all_of(host.begin(), host.end(), [&](char c) {
        auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || u >= 0x80 || kHostChars.find(c) != std::string_view::npos;
    });
}

}  // namespace

bool mayOpenInBrowser(std::string_view address) {
    for (char c : address) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == ' ') return false;
        if (kShellMeta.find(c) != std::string_view::npos) return false;
    }
    if (!validEscapes(address)) return false;

    const std::size_t colon = address.find(':');
    const std::size_t firstDelimiter = address.find_first_of("/?#");
    // The scheme's colon must come before any '/', '?' or '#': in "a/b:c" the colon is at 3 and
    // the '/' at 1, so it is refused.
    if (colon == std::string_view::npos || colon > firstDelimiter) return false;  // no scheme
    const std::string_view schemeText = address.substr(0, colon);
    if (!validScheme(schemeText)) return false;
    // Lower-casing lets "JavaScript:" meet the refusal list and "HTTPS:" meet the host check.
    const std::string scheme = lower(schemeText);
    static const std::array<std::string_view, 4> kRefused = {"javascript", "data", "file", "ftp"};
    if (std::find(kRefused.begin(), kRefused.end(), scheme) != kRefused.end()) return false;

    std::string_view rest = address.substr(colon + 1);
    std::string host;
    const bool hasAuthority = rest.substr(0, 2) == "//";
    if (hasAuthority && !parseAuthority(rest.substr(2), host)) return false;
    // Without "//" the host stays empty, so "https:example.com" is refused while "mailto:x"
    // passes.
    if ((scheme == "http" || scheme == "https") && host.empty()) return false;
    return true;
}

}  // namespace vl::desktop
