/*
 * Reads JSON into the store's records through simdjson's on-demand parser. parse and the
 * parseInPlace overloads give the parser padded text and pass the root to a callback through
 * parsePadded; only when a step fails with a UTF-8 error do they retry, once, on a copy with bad
 * bytes replaced. Callbacks walk the tree with readObject and readArray, which pass each known
 * member or element on as a Value. The read overloads then turn a Value into a field, leaving the
 * field as it was for null. Texts are unescaped from the raw input, not taken from the parser's
 * string buffer.
 */
#include <simdjson.h>

#include <cctype>
#include <limits>

#include "vault/json.h"

namespace vl::json {

// The third parseInPlace tells the parser that kPadding bytes follow the data, so this equality is
// what makes a caller's kPadding bytes of slack enough for the parser's reads past the end.
static_assert(kPadding == simdjson::SIMDJSON_PADDING);

// Each Node here is a local of the function that passes it on, built just before the callback that
// gets it, so a Value is only good during that call.
struct Value::Node {
    simdjson::ondemand::value v;
};

namespace {

namespace od = simdjson::ondemand;

// simdjson's message in the reader's style, with first letter lowered, trailing dots and spaces
// dropped and "json: " in front, so readObject can append " (in \"name\")" to it.
std::string describe(simdjson::error_code e) {
    std::string m = simdjson::error_message(e);
    if (!m.empty()) m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
    while (!m.empty() && (m.back() == '.' || m.back() == ' ')) m.pop_back();
    return "json: " + m;
}

Error fail(simdjson::error_code e) {
    return err(describe(e));
}

// The six enum values cover every case; "value" is returned only for a type value outside them.
const char* typeName(od::json_type t) {
    switch (t) {
        case od::json_type::array:
            return "array";
        case od::json_type::object:
            return "object";
        case od::json_type::number:
            return "number";
        case od::json_type::string:
            return "string";
        case od::json_type::boolean:
            return "boolean";
        case od::json_type::null:
            return "null";
    }
    return "value";
}

// Leaves the field alone for null; otherwise checks the JSON type.
// Returns 1 when the caller should read, 0 for null, or an error.
Result<bool> expect(od::value& v, od::json_type want, const char* into) {
    od::json_type t;
    if (auto e = v.type().get(t)) return fail(e);
    if (t == od::json_type::null) return false;
    // For example, a number met where text is wanted gives "json: cannot read number into text".
    if (t != want) return err(std::string("json: cannot read ") + typeName(t) + " into " + into);
    return true;
}

// Each byte is folded by std::tolower, so under the C locale only A to Z fold, and bytes of
// non-ASCII UTF-8 must match exactly.
bool equalFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Replaces every byte that is not part of valid UTF-8 with U+FFFD.
template <class Out = std::string>
Out sanitizeUTF8(std::string_view s) {
    // The extra 64 bytes are room for some replacements, each turning one byte into three; the
    // string grows further if needed.
    Out out;
    out.reserve(s.size() + 64);
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t n = 0;
        auto cont = [&](std::size_t k) {
            return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
        };
        // c1, the second byte, rules out the forms the lead byte alone allows: after E0 it must be
        // at least A0 (else overlong), after ED below A0 (else a surrogate), after F0 at least 90,
        // and after F4 below 90 (else past U+10FFFF). C0, C1, F5 and up and stray continuation
        // bytes get n = 0.
        unsigned char c1 = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        if (c >= 0xC2 && c <= 0xDF && cont(i + 1))
            n = 2;
        else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2) &&
                 !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0))
            n = 3;
        else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3) &&
                 !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90))
            n = 4;
        // Only the lead byte is replaced and the scan goes on at the next byte: E2 82 followed by
        // "x" fails the three-byte test, gives one replacement, then 82 gives a second as a stray
        // continuation byte, and "x" is copied.
        if (n == 0) {
            out.append("\xEF\xBF\xBD", 3);
            ++i;
        } else {
            out.append(s.data() + i, n);
            i += n;
        }
    }
    return out;
}

// -1 for any byte that is not a hex digit, upper or lower case.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly four digits from `at`, so "00e9" yields 0xE9. False when fewer than four bytes remain or
// one is not hex, and out may then hold a partial value.
bool hex4(std::string_view s, std::size_t at, std::uint32_t& out) {
    if (at + 4 > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        int d = hexDigit(s[i]);
        if (d < 0) return false;
        out = out * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
}

template <class Out>
void appendUTF8(Out& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The body of a JSON string (between its quotes) unescaped into `out`, with
// the reader's own rules: the escapes of RFC 8259, surrogates only in pairs.
//
// Every text is read this way rather than through the parser's string
// buffer: that buffer lives on with the thread, and its vector copy runs in
// blocks past the closing quote, so it would keep pieces of the members that
// follow (a password after a user name, notes after their member name).
template <class Out>
bool unescapeInto(std::string_view body, Out& out) {
    // Every escape is at least as long as what it yields (two bytes to one, six to at most three,
    // twelve to four), so for the empty `out` the callers here pass, this reservation is never
    // outgrown.
    out.reserve(body.size());
    std::size_t i = 0;
    while (i < body.size()) {
        std::size_t bs = body.find('\\', i);
        if (bs == std::string_view::npos) bs = body.size();
        out.append(body.substr(i, bs - i));
        if (bs == body.size()) break;
        // A backslash as the last byte of the body is malformed.
        if (bs + 1 >= body.size()) return false;
        char c = body[bs + 1];
        i = bs + 2;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out.push_back(c);
                continue;
            case 'b':
                out.push_back('\b');
                continue;
            case 'f':
                out.push_back('\f');
                continue;
            case 'n':
                out.push_back('\n');
                continue;
            case 'r':
                out.push_back('\r');
                continue;
            case 't':
                out.push_back('\t');
                continue;
            case 'u':
                break;
            default:
                return false;
        }
        std::uint32_t cp = 0;
        if (!hex4(body, i, cp)) return false;
        i += 4;
        // A low surrogate is rejected unless it follows a high one, and that case is read inside
        // the branch below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t lo = 0;
            if (i + 1 >= body.size() || body[i] != '\\' || body[i + 1] != 'u' ||
                !hex4(body, i + 2, lo) || lo < 0xDC00 || lo > 0xDFFF)
                return false;
            i += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        appendUTF8(out, cp);
    }
    return true;
}

// The raw text of a string value, between its quotes, straight from the input.
Result<std::string_view> rawString(od::value& v) {
    // The token can carry the white space that follows the value, so it is trimmed before the
    // quotes are checked.
    std::string_view tok = v.raw_json_token();
    while (!tok.empty() &&
           (tok.back() == ' ' || tok.back() == '\n' || tok.back() == '\r' || tok.back() == '\t'))
        tok.remove_suffix(1);
    if (tok.size() < 2 || tok.front() != '"' || tok.back() != '"')
        return fail(simdjson::STRING_ERROR);
    return tok.substr(1, tok.size() - 2);
}

// A string value into `out`, without the parser's string buffer.
template <class Out>
Status readText(od::value& v, Out& out) {
    auto raw = rawString(v);
    if (!raw.ok()) return raw.error();
    // Unescaped into a local and moved over only on success, so a failed read leaves `out` as it
    // was.
    Out text;
    if (!unescapeInto(*raw, text)) return fail(simdjson::STRING_ERROR);
    out = std::move(text);
    return {};
}

// A member name, read from the input up to its closing quote (the input is
// padded and its structure checked, so the scan stops in bounds).
Status memberName(od::field& fl, std::string& scratch, std::string_view& name) {
    const char* start = fl.key().raw();
    const char* p = start;
    bool escaped = false;
    // A backslash also skips the byte after it, so an escaped quote does not end the scan.
    while (*p != '"') {
        if (*p == '\\') {
            escaped = true;
            ++p;
        }
        ++p;
    }
    name = std::string_view(start, static_cast<std::size_t>(p - start));
    if (!escaped) return {};
    scratch.clear();
    if (!unescapeInto(name, scratch)) return fail(simdjson::STRING_ERROR);
    // From here `name` views `scratch`, so it holds only until scratch is changed; readObject
    // copies it before reading the value.
    name = scratch;
    return {};
}

Status parsePadded(od::parser& parser, simdjson::padded_string_view text,
                   const std::function<Status(Value)>& root, bool& utf8Error) {
    // Set only when a step fails with UTF8_ERROR; the callers retry on a sanitized copy in that
    // case alone.
    utf8Error = false;
    od::document doc;
    if (auto e = parser.iterate(text).get(doc)) {
        if (e == simdjson::UTF8_ERROR) utf8Error = true;
        return fail(e);
    }
    // A document that is one scalar cannot be handed on as a value. Null
    // leaves the destination at its zero value, as it would for a member; any
    // other scalar is the wrong type for every record we read.
    bool scalar = false;
    if (auto e = doc.is_scalar().get(scalar)) {
        if (e == simdjson::UTF8_ERROR) utf8Error = true;
        return fail(e);
    }
    if (scalar) {
        od::json_type t;
        if (auto e = doc.type().get(t)) return fail(e);
        // For example, a document that is just 42 gives "json: cannot read a top-level number".
        if (t != od::json_type::null)
            return err(std::string("json: cannot read a top-level ") + typeName(t));
        // Checked by hand: the parser's own root-null test misreads what
        // follows the literal.
        constexpr std::string_view ws = " \t\n\r";
        // A scalar document has some non-blank byte, so `b` and `e` are found. "  null\n" trims to
        // "null" and succeeds; "null x" is reported as trailing characters, "nullx" as a bad
        // literal.
        std::string_view all(text.data(), text.size());
        auto b = all.find_first_not_of(ws);
        auto e = all.find_last_not_of(ws);
        std::string_view lit = all.substr(b, e - b + 1);
        if (lit == "null") return {};
        if (lit.size() > 4 && lit.starts_with("null") && ws.find(lit[4]) != std::string_view::npos)
            return err("json: invalid character after top-level value");
        return err("json: invalid literal at the top level");
    }
    // The value lives in this frame, so root must finish with it before parsePadded returns.
    Value::Node node;
    if (auto e = doc.get_value().get(node.v)) {
        if (e == simdjson::UTF8_ERROR) utf8Error = true;
        return fail(e);
    }
    // root does its work before the trailing-text check below, so a document with trailing text is
    // already read when its error is returned.
    VL_TRY(root(Value(node)));
    // Anything but white space after the root value is an error.
    const char* loc = nullptr;
    // When no location can be had the check is skipped.
    if (!doc.current_location().get(loc)) {
        const char* end = text.data() + text.size();
        while (loc < end && (*loc == ' ' || *loc == '\n' || *loc == '\r' || *loc == '\t')) ++loc;
        if (loc < end) return err("json: invalid character after top-level value");
    }
    return {};
}

}  // namespace

// Null keeps `out`; any type but string is an error. The text itself is read by readText.
Status read(Value value, std::string& out) {
    od::value& v = value.node().v;
    auto go = expect(v, od::json_type::string, "text");
    if (!go.ok()) return go.error();
    if (!*go) return {};
    return readText(v, out);
}

// Secret texts take the same path, read from the raw input, so they never pass through the
// parser's string buffer.
Status read(Value value, SecretString& out) {
    od::value& v = value.node().v;
    auto go = expect(v, od::json_type::string, "text");
    if (!go.ok()) return go.error();
    if (!*go) return {};
    return readText(v, out);
}

Status read(Value value, bool& out) {
    od::value& v = value.node().v;
    auto go = expect(v, od::json_type::boolean, "boolean");
    if (!go.ok()) return go.error();
    if (!*go) return {};
    if (auto e = v.get_bool().get(out)) return fail(e);
    return {};
}

// Any failure of get_int64, a fraction as well as an overflow, gets the same message.
Status read(Value value, std::int64_t& out) {
    od::value& v = value.node().v;
    auto go = expect(v, od::json_type::number, "integer");
    if (!go.ok()) return go.error();
    if (!*go) return {};
    std::int64_t n;
    if (v.get_int64().get(n)) return err("json: number does not fit a 64-bit integer");
    out = n;
    return {};
}

Status read(Value v, std::int32_t& out) {
    // Seeded with `out` so that null, which leaves n alone, writes the old value back. 3000000000
    // reads as an int64 and then fails the range check below.
    std::int64_t n = out;
    VL_TRY(read(v, n));
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max())
        return err("json: number " + std::to_string(n) + " does not fit a 32-bit integer");
    out = static_cast<std::int32_t>(n);
    return {};
}

Status read(Value value, std::uint32_t& out) {
    od::value& v = value.node().v;
    auto go = expect(v, od::json_type::number, "unsigned integer");
    if (!go.ok()) return go.error();
    if (!*go) return {};
    std::uint64_t n;
    // Negative numbers fail get_uint64 and 4294967296 is above the maximum; both give this
    // message.
    if (v.get_uint64().get(n) || n > std::numeric_limits<std::uint32_t>::max())
        return err("json: number does not fit an unsigned 32-bit integer");
    out = static_cast<std::uint32_t>(n);
    return {};
}

Status read(Value value, Bytes& out) {
    od::value& v = value.node().v;
    auto go = expect(v, od::json_type::string, "byte string");
    if (!go.ok()) return go.error();
    if (!*go) return {};
    // Base64 never needs escapes: decode straight from the input, sparing a
    // copy of every blob (most of a vault file is blobs). A text with escapes
    // is unescaped first.
    auto raw = rawString(v);
    if (!raw.ok()) return raw.error();
    std::string_view s = *raw;
    std::string unescaped;
    // A copy is made only when the text has a backslash.
    if (s.find('\\') != std::string_view::npos) {
        if (!unescapeInto(s, unescaped)) return fail(simdjson::STRING_ERROR);
        s = unescaped;
    }
    auto b = base64Decode(s);
    if (!b.ok()) return b.error().wrap("json: ");
    out = std::move(*b);
    return {};
}

Status read(Value value, Time& out) {
    od::value& v = value.node().v;
    auto go = expect(v, od::json_type::string, "time");
    if (!go.ok()) return go.error();
    if (!*go) return {};
    std::string t0;
    // Unescaped first, so the time text can contain escapes.
    VL_TRY(readText(v, t0));
    auto t = parseRFC3339(t0);
    if (!t.ok()) return t.error().wrap("json: ");
    out = *t;
    return {};
}

Status readObject(Value value, std::initializer_list<std::string_view> names,
                  const std::function<Status(std::size_t, Value)>& field) {
    od::value& v = value.node().v;
    auto go = expect(v, od::json_type::object, "object");
    if (!go.ok()) return go.error();
    if (!*go) return {};
    od::object obj;
    if (auto e = v.get_object().get(obj)) return fail(e);
    for (auto f : obj) {
        od::field fl;
        if (auto e = std::move(f).get(fl)) return fail(e);
        std::string_view key;
        // Each member gets a fresh scratch, used only when its name has escapes.
        std::string scratch;
        VL_TRY(memberName(fl, scratch, key));
        // Exact names first, then without regard to letter case.
        std::size_t idx = names.size();
        std::size_t i = 0;
        for (auto n : names) {
            if (n == key) {
                idx = i;
                break;
            }
            ++i;
        }
        // With names {"id", "ID"} the key "ID" takes index 1 from the exact pass; "Id" has no
        // exact match and takes index 0, the first that folds equal.
        if (idx == names.size()) {
            i = 0;
            for (auto n : names) {
                if (equalFoldASCII(n, key)) {
                    idx = i;
                    break;
                }
                ++i;
            }
        }
        if (idx == names.size()) continue;  // unknown members are skipped
        std::string name(key);              // key's storage is reused while reading the value
        Value::Node member{fl.value()};
        auto r = field(idx, Value(member));
        if (!r.ok()) {
            // The member name is added once, to "json: " messages that have none, so a failure
            // deep inside names the innermost member, as in "json: cannot read number into text
            // (in \"user\")".
            const std::string& t = r.error().text;
            if (t.rfind("json: ", 0) == 0 && t.find(" (in \"") == std::string::npos)
                return err(t + " (in \"" + name + "\")");
            return r.error();
        }
    }
    return {};
}

// Elements go to the callback in order; the first error stops the loop and is returned.
Status readArray(Value value, const std::function<Status(Value)>& element) {
    od::value& v = value.node().v;
    auto go = expect(v, od::json_type::array, "list");
    if (!go.ok()) return go.error();
    if (!*go) return {};
    od::array arr;
    if (auto e = v.get_array().get(arr)) return fail(e);
    for (auto el : arr) {
        Value::Node item;
        if (auto e = std::move(el).get(item.v)) return fail(e);
        VL_TRY(element(Value(item)));
    }
    return {};
}

Status parse(std::string_view text, const std::function<Status(Value)>& root) {
    // Reused by every parse on this thread; the text is copied into a padded_string first, so the
    // caller's string needs no padding.
    thread_local od::parser parser;
    simdjson::padded_string padded(text);
    bool utf8Error = false;
    Status s = parsePadded(parser, padded, root, utf8Error);
    // The sanitized copy is valid UTF-8, so the second attempt's flag is not looked at.
    if (s.ok() || !utf8Error) return s;
    simdjson::padded_string clean(sanitizeUTF8(text));
    return parsePadded(parser, clean, root, utf8Error);
}

Status parseInPlace(std::string& text, const std::function<Status(Value)>& root) {
    // A parser of its own: its buffers go with it instead of staying with the thread.
    od::parser parser;
    std::size_t n = text.size();
    // The padding is bytes of spare capacity past the size. reserve may move the buffer, so views
    // into `text` taken before the call are no longer good.
    text.reserve(n + simdjson::SIMDJSON_PADDING);
    bool utf8Error = false;
    Status s = parsePadded(parser, simdjson::padded_string_view(text.data(), n, text.capacity()),
                           root, utf8Error);
    if (s.ok() || !utf8Error) return s;
    std::string clean = sanitizeUTF8(text);
    clean.reserve(clean.size() + simdjson::SIMDJSON_PADDING);
    return parsePadded(parser,
                       simdjson::padded_string_view(clean.data(), clean.size(), clean.capacity()),
                       root, utf8Error);
}

Status parseInPlace(SecretString& text, const std::function<Status(Value)>& root) {
    // The thread's parser: secret values never reach its string buffer (see
    // read(Value, SecretString&)), only member names and ordinary texts do.
    thread_local od::parser parser;
    std::size_t n = text.size();
    // The sanitized copy is also a SecretString, so the cleaned text stays in that type.
    text.reserve(n + simdjson::SIMDJSON_PADDING);
    bool utf8Error = false;
    Status s = parsePadded(parser, simdjson::padded_string_view(text.data(), n, text.capacity()),
                           root, utf8Error);
    if (s.ok() || !utf8Error) return s;
    SecretString clean = sanitizeUTF8<SecretString>(text.view());
    clean.reserve(clean.size() + simdjson::SIMDJSON_PADDING);
    return parsePadded(parser,
                       simdjson::padded_string_view(clean.data(), clean.size(), clean.capacity()),
                       root, utf8Error);
}

// The caller must provide kPadding readable bytes after `size`; nothing is copied or reserved
// here.
Status parseInPlace(const char* data, std::size_t size, const std::function<Status(Value)>& root) {
    od::parser parser;
    bool utf8Error = false;
    Status s = parsePadded(parser, simdjson::padded_string_view(data, size, size + kPadding), root,
                           utf8Error);
    if (s.ok() || !utf8Error) return s;
    std::string clean = sanitizeUTF8(std::string_view(data, size));
    clean.reserve(clean.size() + simdjson::SIMDJSON_PADDING);
    return parsePadded(parser,
                       simdjson::padded_string_view(clean.data(), clean.size(), clean.capacity()),
                       root, utf8Error);
}

bool rawString(Value value, std::string_view& out) {
    std::string_view tok = value.node().v.raw_json_token();
    while (!tok.empty() &&
           (tok.back() == ' ' || tok.back() == '\n' || tok.back() == '\r' || tok.back() == '\t'))
        tok.remove_suffix(1);
    // False for anything that is not a quoted token, and for strings with escapes, which the
    // caller must unescape; on success `out` views the input directly.
    if (tok.size() < 2 || tok.front() != '"' || tok.back() != '"' ||
        tok.find('\\', 1) != std::string_view::npos)
        return false;
    out = tok.substr(1, tok.size() - 2);
    return true;
}

}  // namespace vl::json
