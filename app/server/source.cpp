/*
 * Turns an address, given as text or as a socket address, into the key a client is counted under.
 * IPv6 keeps its first 64 bits, and IPv4-mapped IPv6 becomes plain IPv4. Formatting failures give
 * "".
 */
#include "source.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace vls {
namespace {

std::string v4Text(const in_addr& a) {
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "";
}

std::string v6Key(const in6_addr& a) {
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        in_addr v4;
        // The IPv4 address sits in the last 4 of the 16 bytes.
        std::memcpy(&v4, a.s6_addr + 12, 4);
        return v4Text(v4);
    }
    in6_addr net{};
    // Only the first 8 bytes are copied; the rest stay zero, so 2001:db8:1:2:3:4:5:6 prints as
    // 2001:db8:1:2:: before "/64" is added.
    std::memcpy(net.s6_addr, a.s6_addr, 8);
    char buf[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, &net, buf, sizeof buf)) return "";
    return std::string(buf) + "/64";
}

}  // namespace

std::string sourceKey(std::string_view address) {
    std::string text(address);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return v4Text(v4);
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return v6Key(v6);
    // Text that parses as neither family is returned unchanged.
    return text;
}

std::string sourceKey(const sockaddr* sa) {
    if (!sa) return "";
    if (sa->sa_family == AF_INET) return v4Text(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    if (sa->sa_family == AF_INET6)
        return v6Key(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
    return "";
}

std::string addressText(const sockaddr* sa) {
    if (!sa) return "";
    if (sa->sa_family == AF_INET) return v4Text(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    // Unlike sourceKey, the full IPv6 address is printed and mapped addresses keep their IPv6
    // form.
    if (sa->sa_family == AF_INET6) {
        char buf[INET6_ADDRSTRLEN];
        const auto& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        return inet_ntop(AF_INET6, &a, buf, sizeof buf) ? buf : "";
    }
    return "";
}

}  // namespace vls
