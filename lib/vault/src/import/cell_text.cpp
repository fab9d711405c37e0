/*
 * Implements the CSV cell helpers by walking UTF-8 with ICU's decoding macros, which yield a
 * negative code point for malformed bytes; each function treats such bytes as text that is not
 * white space and keeps them unchanged.
 */
#include "import/cell_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vl::csv {
namespace {

const std::uint8_t* bytes(std::string_view s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
    const auto n = static_cast<std::int32_t>(s.size());
    std::int32_t start = 0;
    while (start < n) {
        std::int32_t i = start;
        UChar32 c;
        U8_NEXT(bytes(s), i, n, c);
        // A malformed sequence stops the scan, so invalid bytes at the front stay in the result.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = i;
    }
    std::int32_t end = n;
    while (end > start) {
        std::int32_t i = end;
        UChar32 c;
        // Decodes backwards but never before start, so the two scans cannot cross; an all-space
        // cell yields an empty view.
        U8_PREV(bytes(s), start, i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string lowerCase(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto n = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < n) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes(s), i, n, c);
        // The bytes U8_NEXT stepped over are copied raw rather than replaced.
        if (c < 0) {
            out.append(
                s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            continue;
        }
        char buf[U8_MAX_LENGTH];
        std::int32_t len = 0;
        U8_APPEND_UNSAFE(buf, len, u_tolower(c));
        out.append(buf, static_cast<std::size_t>(len));
    }
    return out;
}

bool validUTF8(std::string_view s) {
    const auto n = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < n) {
        // ASCII bytes skip the decoder, as they are always valid.
        if (static_cast<unsigned char>(s[static_cast<std::size_t>(i)]) < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes(s), i, n, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace vl::csv
