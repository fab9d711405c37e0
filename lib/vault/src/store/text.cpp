/*
 * Turns UTF-8 text into forms fit for display and comparison, decoding code points through next().
 * quote renders a string as a double-quoted literal, escaping quotes, controls, invisible
 * characters and bad bytes. cleanForeignText collapses whitespace runs and caps the length.
 * redactAddress hides the user part of a URL's authority. equalFold compares two strings
 * case-insensitively, one code point at a time.
 */
#include "vault/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace vl {
namespace {

// Decodes one code point at s[i]; returns -1 (and advances one byte) for
// invalid UTF-8.
UChar32 next(std::string_view s, std::size_t& i) {
    UChar32 c;
    std::int32_t idx = static_cast<std::int32_t>(i);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), idx,
            static_cast<std::int32_t>(s.size()), c);
    i = static_cast<std::size_t>(idx);
    return c;
}

// A plain space counts as printable even though its category is space separator; other space
// separators, such as no-break space, are escaped.
bool printable(UChar32 c) {
    if (c == ' ') return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        default:
            return true;
    }
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out = "\"";
    char buf[16];
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        UChar32 c = next(s, i);
        if (c < 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[start]));
            out += buf;
            // Resumes one byte after the bad one, whatever next() advanced, so each invalid byte
            // gets its own \x escape.
            i = start + 1;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\a':
                out += "\\a";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\v':
                out += "\\v";
                continue;
            default:
                break;
        }
        if (printable(c)) {
            out.append(s.data() + start, i - start);
        } else if (c < 0x80) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
            out += buf;
        } else if (c < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
            out += buf;
        }
    }
    out += '"';
    return out;
}

std::string quoteList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Items are separated by single spaces inside brackets, so {"a", "b c"} gives ["a" "b c"].
        if (i) out += ' ';
        out += quote(items[i]);
    }
    out += ']';
    return out;
}

std::string cleanForeignText(std::string_view s) {
    std::string out;
    bool blank = false;  // a blank is pending for a run of spaces or controls
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        UChar32 c = next(s, i);
        if (c < 0) i = start + 1;
        // Spaces, C0 and C1 controls, line and paragraph separators and Unicode whitespace all
        // count as one blank. A blank is emitted only before later text, so "  a \n b " becomes "a
        // b", with leading and trailing runs gone.
        bool space = c >= 0 && (c <= 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 ||
                                c == 0x2029 || u_isUWhiteSpace(c));
        if (space) {
            blank = !out.empty();
            continue;
        }
        std::string_view piece =
            c < 0 ? std::string_view("\xEF\xBF\xBD") : s.substr(start, i - start);
        // The check is made before appending, so the text is never cut inside a UTF-8 sequence;
        // the pending blank counts as one byte, and the "..." is added on top of the limit.
        if (out.size() + blank + piece.size() > kMaxForeignText) {
            out += "...";
            return out;
        }
        if (blank) out += ' ';
        blank = false;
        out += piece;
    }
    return out;
}

std::string redactAddress(std::string_view url) {
    std::size_t from = url.find("://");
    from = from == std::string_view::npos ? 0 : from + 3;
    std::size_t to = url.find_first_of("/?#", from);
    // The authority runs from just after "://", or from the start if there is none, up to the
    // first '/', '?' or '#'.
    std::string_view authority = url.substr(from, to == std::string_view::npos ? to : to - from);
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, from)) + "***" + std::string(url.substr(from + at));
}

bool equalFold(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        std::size_t si = i, sj = j;
        UChar32 ca = next(a, i), cb = next(b, j);
        if (ca < 0 || cb < 0) {
            // Invalid bytes only match the same invalid byte.
            if (ca != cb || a[si] != b[sj]) return false;
            continue;
        }
        // Folding works on single code points, so a character whose folded form expands to several
        // characters does not match that expansion.
        if (ca != cb && u_foldCase(ca, U_FOLD_CASE_DEFAULT) != u_foldCase(cb, U_FOLD_CASE_DEFAULT))
            return false;
    }
    // Both strings must be used up, so a proper prefix is never equal.
    return i == a.size() && j == b.size();
}

}  // namespace vl
