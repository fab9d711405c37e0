/*
 * Writes JSON text. quoteInto escapes strings, and BasicWriter builds a document into a
 * std::string or a SecretString. The writer keeps a stack of open objects and arrays, each noting
 * whether it has a member yet, so a comma goes before all but the first; pretty output puts each
 * member on its own line, indented one space per level. key sets afterKey_ so the value after it
 * gets no comma or newline. key and the end calls need an open level, and each end must match its
 * begin.
 */
#include <charconv>

#include "vault/json.h"

namespace vl::json {
namespace {

// Bytes that can be copied into a JSON string as they are.
constexpr bool plain(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
std::size_t utf8Len(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t left = s.size() - i;
    auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
        if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        if (c == 0xF0 && b(i + 1) < 0x90) return 0;
        if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
        return 4;
    }
    return 0;
}

template <class Out>
void quoteInto(Out& out, std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    // `run` marks where the pending plain bytes start; they are flushed in one append before each
    // escape and at the end.
    std::size_t i = 0, run = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (plain(c)) {
            ++i;
            continue;
        }
        // This and the branches below handle each byte that is not plain.
        out.append(s.data() + run, i - run);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                default:
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
            }
            ++i;
        } else {
            std::size_t n = utf8Len(s, i);
            if (n == 0) {
                out += "\\ufffd";
                ++i;
            } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
                // U+2028 and U+2029 differ only in their last byte, A8 or A9, which the & 0xFE
                // mask above matches together; they are written escaped.
                out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 3;
            } else {
                out.append(s.data() + i, n);
                i += n;
            }
        }
        run = i;
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
    quoteInto(out, s);
}

void appendQuoted(SecretString& out, std::string_view s) {
    quoteInto(out, s);
}

template <class Out>
void BasicWriter<Out>::newline() {
    // One space of indent per open level.
    out_ += '\n';
    out_.append(stack_.size(), ' ');
}

template <class Out>
void BasicWriter<Out>::beforeValue() {
    // The value that follows a key goes on the key's line with no comma.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // A top-level value needs no separator.
    if (stack_.empty()) return;
    Level& l = stack_.back();
    if (!l.first) out_ += ',';
    l.first = false;
    if (pretty_) newline();
}

template <class Out>
void BasicWriter<Out>::key(std::string_view name) {
    Level& l = stack_.back();
    // Keys take the comma and newline themselves, as their values skip them through afterKey_.
    if (!l.first) out_ += ',';
    l.first = false;
    if (pretty_) newline();
    appendQuoted(out_, name);
    out_ += pretty_ ? ": " : ":";
    afterKey_ = true;
}

template <class Out>
void BasicWriter<Out>::beginObject() {
    beforeValue();
    out_ += '{';
    // The new level starts with `first` set, so its first member gets no comma.
    stack_.push_back({true, false});
}

template <class Out>
void BasicWriter<Out>::endObject() {
    // An empty object closes right after its brace as "{}", even in pretty output.
    bool empty = stack_.back().first;
    stack_.pop_back();
    if (pretty_ && !empty) newline();
    out_ += '}';
}

template <class Out>
void BasicWriter<Out>::beginArray() {
    beforeValue();
    out_ += '[';
    stack_.push_back({true, true});
}

template <class Out>
void BasicWriter<Out>::endArray() {
    bool empty = stack_.back().first;
    stack_.pop_back();
    if (pretty_ && !empty) newline();
    out_ += ']';
}

template <class Out>
void BasicWriter<Out>::string(std::string_view s) {
    beforeValue();
    appendQuoted(out_, s);
}

template <class Out>
void BasicWriter<Out>::boolean(bool b) {
    beforeValue();
    out_ += b ? "true" : "false";
}

template <class Out>
void BasicWriter<Out>::integer(std::int64_t n) {
    beforeValue();
    // 24 bytes hold any 64-bit value: at most 20 digits plus a sign.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

template <class Out>
void BasicWriter<Out>::uinteger(std::uint64_t n) {
    beforeValue();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

template <class Out>
void BasicWriter<Out>::null() {
    beforeValue();
    out_ += "null";
}

template <class Out>
void BasicWriter<Out>::bytes(std::span<const std::uint8_t> b) {
    beforeValue();
    out_ += '"';
    // Encoded in place: the bytes may be a key.
    const std::size_t at = out_.size();
    // The room for the encoded text is made first and filled in place, with no temporary string.
    out_.resize(at + base64Size(b.size()));
    base64EncodeTo(out_.data() + at, b);
    out_ += '"';
}

template <class Out>
void BasicWriter<Out>::time(const Time& t) {
    beforeValue();
    out_ += '"';
    // The formatted time is put between the quotes without escaping.
    out_ += formatRFC3339(t);
    out_ += '"';
}

template <class Out>
void BasicWriter<Out>::raw(std::string_view encoded) {
    // `encoded` is added unchecked after the separator, so it must already be one complete JSON
    // value.
    beforeValue();
    out_ += encoded;
}

// The members are defined only in this file, so these two output types are the only ones that
// link.
template class BasicWriter<std::string>;
template class BasicWriter<SecretString>;

}  // namespace vl::json
