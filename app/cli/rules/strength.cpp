#include "strength.h"

#include <cmath>
#include <cstdint>
#include <unordered_set>

namespace vl::cli {
namespace {

// Decodes one UTF-8 sequence at s[i]; a malformed byte stands for itself
// (as U+FFFD would, one code unit long) so that no input is dropped.
char32_t next(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 1 || len == 0 || i + len > s.size()) {
        ++i;
        return len == 1 ? b : 0xDC00u + b;  // a lone-surrogate stand-in, unique per byte
    }
    char32_t c = b & (0x7Fu >> len);
    for (int k = 1; k < len; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t >> 6) != 2) {
            ++i;
            return 0xDC00u + b;
        }
        c = (c << 6) | (t & 0x3Fu);
    }
    i += len;
    return c;
}

}  // namespace

Strength strength(std::string_view p) {
    if (p.empty()) return {0, "", 0};
    bool lower = false, upper = false, digit = false, other = false;
    std::size_t units = 0;  // UTF-16 code units, the page's length
    std::unordered_set<char32_t> distinct;
    for (std::size_t i = 0; i < p.size();) {
        const char32_t c = next(p, i);
        units += c >= 0x10000 ? 2 : 1;
        distinct.insert(c);
        if (c >= 'a' && c <= 'z')
            lower = true;
        else if (c >= 'A' && c <= 'Z')
            upper = true;
        else if (c >= '0' && c <= '9')
            digit = true;
        else
            other = true;
    }
    const int pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (other ? 32 : 0);
    double bits = static_cast<double>(units) * std::log2(static_cast<double>(pool));
    if (static_cast<double>(distinct.size()) < static_cast<double>(units) / 2) bits *= 0.6;
    if (bits < 36) return {1, "Weak", bits};
    if (bits < 60) return {2, "Fair", bits};
    if (bits < 80) return {3, "Good", bits};
    return {4, "Strong", bits};
}

}  // namespace vl::cli
