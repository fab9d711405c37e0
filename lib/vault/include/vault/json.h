// The one JSON codec of the system: the vault file, the revision plaintext,
// the server's bodies and the page's results all go through it.
//
// Writing is byte-exact: members in the order the caller writes them, times
// in RFC 3339, byte strings in padded standard Base64, "<", ">", "&", U+2028
// and U+2029 escaped, invalid UTF-8 written as U+FFFD. Compact by default; the
// vault file uses the multi-line layout (one space of indent per level, empty
// containers inline, no final newline).
//
// Reading is lenient: member names match exactly or else without regard to
// letter case, the later of two duplicates wins, unknown members are skipped,
// null leaves the zero value, numbers must fit their type, CR/LF are skipped
// inside Base64 and invalid UTF-8 reads as U+FFFD.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault/bytes.h"
#include "vault/result.h"
#include "vault/secret.h"
#include "vault/time.h"

namespace vl {

std::string base64Encode(std::span<const std::uint8_t> b);
// The encoded length of n bytes, and the encoding written to `out`, which
// has room for it (so a key can be encoded straight into a wiping buffer).
constexpr std::size_t base64Size(std::size_t n) {
    return (n + 2) / 3 * 4;
}
void base64EncodeTo(char* out, std::span<const std::uint8_t> b);
// Standard alphabet with "=" padding; CR and LF are skipped.
Result<Bytes> base64Decode(std::string_view s);

namespace json {

// Writes into `Out`: std::string for ordinary records, SecretString for
// anything that carries a password or notes (the text then never sits in a
// block that goes back unwiped).
template <class Out>
class BasicWriter {
  public:
    explicit BasicWriter(bool pretty = false) : pretty_(pretty) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);
    void string(std::string_view s);
    void boolean(bool b);
    void integer(std::int64_t n);
    void uinteger(std::uint64_t n);
    void null();
    void bytes(std::span<const std::uint8_t> b);
    void time(const Time& t);
    // Splices an already-encoded JSON text in as one value.
    void raw(std::string_view encoded);

    void reserve(std::size_t n) { out_.reserve(n); }
    const Out& str() const { return out_; }
    Out take() { return std::move(out_); }

  private:
    void beforeValue();
    void newline();
    struct Level {
        bool first = true;
        bool inArray = false;
    };
    Out out_;
    std::vector<Level> stack_;
    bool pretty_;
    bool afterKey_ = false;
};

using Writer = BasicWriter<std::string>;
using SecretWriter = BasicWriter<SecretString>;
extern template class BasicWriter<std::string>;
extern template class BasicWriter<SecretString>;

// Appends s to out as a quoted JSON string by the escaping rules above.
void appendQuoted(std::string& out, std::string_view s);
void appendQuoted(SecretString& out, std::string_view s);

// A JSON value being read: a handle on the parser's state, valid only inside
// the callback that receives it, and read at most once. The parser stays out
// of this header so that its users need neither its headers nor its
// compiler flags.
class Value {
  public:
    struct Node;  // defined by the reader
    explicit Value(Node& node) : node_(&node) {}
    Node& node() const { return *node_; }

  private:
    Node* node_;
};

// Readers for the field types. Each leaves the field unchanged for null.
Status read(Value v, std::string& out);
// Unescapes straight from the input into `out`, never through the parser's
// own string buffer (which outlives the call and is freed unwiped).
Status read(Value v, SecretString& out);
Status read(Value v, bool& out);
Status read(Value v, std::int64_t& out);
Status read(Value v, std::int32_t& out);
Status read(Value v, std::uint32_t& out);
Status read(Value v, Bytes& out);
Status read(Value v, Time& out);

// Walks an object. `names` are the record's member names in field order; for
// each member of the input that matches one (exactly, else case-insensitively)
// `field(index, value)` is called; other members are skipped. Null objects are
// left alone (field is never called).
Status readObject(Value v, std::initializer_list<std::string_view> names,
                  const std::function<Status(std::size_t, Value)>& field);

// Walks an array, calling `element` for each item. Null reads as empty.
Status readArray(Value v, const std::function<Status(Value)>& element);

template <class T>
Status read(Value v, std::vector<T>& out) {
    out.clear();
    return readArray(v, [&](Value e) -> Status {
        out.emplace_back();
        return read(e, out.back());
    });
}

// The spare bytes parseInPlace wants after a text's end.
inline constexpr std::size_t kPadding = 64;

// Parses a whole JSON text and hands its root value to `root`; trailing
// content is an error. Retries with invalid UTF-8 replaced by U+FFFD.
Status parse(std::string_view text, const std::function<Status(Value)>& root);

// The same for a large text owned by the caller: parses in place after
// reserving kPadding, without copying.
Status parseInPlace(std::string& text, const std::function<Status(Value)>& root);

// The same for a secret text: parses in place after reserving the padding
// inside the wiping buffer, so the text is never copied into an ordinary one
// (a text that is not valid UTF-8 is cleaned into another wiping buffer).
Status parseInPlace(SecretString& text, const std::function<Status(Value)>& root);

// The same over `size` bytes of text at `data` with at least kPadding
// readable bytes after them; values handed out may view the text.
Status parseInPlace(const char* data, std::size_t size, const std::function<Status(Value)>& root);

// The characters of a string value as they stand in the text being parsed,
// without the quotes, when the string holds no escapes. False for anything
// else (null, a string with escapes, another type): read that the usual way.
bool rawString(Value v, std::string_view& out);

template <class T>
Status decode(std::string_view text, T& out) {
    return parse(text, [&](Value v) { return read(v, out); });
}

}  // namespace json
}  // namespace vl
