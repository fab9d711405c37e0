// The JSON rules: byte-exact writing and lenient reading.
#include <gtest/gtest.h>

#include <string>

#include "vault/json.h"
#include "vault/records.h"

namespace vl {
namespace {

// Starts from an empty string so that each case compares the complete output of appendQuoted,
// surrounding quotes included.
std::string jsonQuoted(std::string_view s) {
    std::string out;
    json::appendQuoted(out, s);
    return out;
}

TEST(JsonWrite, EscapesTexts) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", "\"plain\""},
        {"<a href=\"x\">&</a>", "\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\""},
        {"line\nbreak\ttab\\", "\"line\\nbreak\\ttab\\\\\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1f\x7f", "\"\\u001f\x7f\""},
        {"sep\u2028par\u2029", "\"sep\\u2028par\\u2029\""},
        {"caf\xc3\xa9 \xf0\x9f\x94\x91", "\"caf\xc3\xa9 \xf0\x9f\x94\x91\""},
        {"bad\xff\xc3(", "\"bad\\ufffd\\ufffd(\""},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate is invalid
    };
    for (const auto& c : cases) EXPECT_EQ(jsonQuoted(c.in), c.want) << c.in;
}

// Trailing zeros of the fraction are dropped (.900000000 becomes .9), a single nanosecond is kept,
// and offsets stay as written. A lower-case t and +00:00 are written as T and Z.
TEST(JsonWrite, TimesDropTrailingZerosAndKeepOffsets) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"2025-03-01T08:05:09Z", "2025-03-01T08:05:09Z"},
        {"2025-03-01T08:05:09.900000000Z", "2025-03-01T08:05:09.9Z"},
        {"2025-03-01T08:05:09.000000001Z", "2025-03-01T08:05:09.000000001Z"},
        {"2026-01-02T03:04:05.5+01:00", "2026-01-02T03:04:05.5+01:00"},
        {"2026-01-02T03:04:05-09:30", "2026-01-02T03:04:05-09:30"},
        {"2026-01-02t03:04:05+00:00", "2026-01-02T03:04:05Z"},
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"1969-12-31T23:59:59.25Z", "1969-12-31T23:59:59.25Z"},
    };
    for (const auto& c : cases) {
        auto t = parseRFC3339(c.in);
        ASSERT_TRUE(t.ok()) << c.in;
        EXPECT_EQ(formatRFC3339(*t), c.want);
    }
    // The zero Time is year 1, midnight UTC, and isZero reports it.
    EXPECT_TRUE(Time().isZero());
    EXPECT_EQ(formatRFC3339(Time()), "0001-01-01T00:00:00Z");
    auto t = parseRFC3339("2025-03-01T08:05:09.9Z");
    ASSERT_TRUE(t.ok());
    // formatRFC3339Seconds drops the fraction instead of rounding, so .9 seconds gives :09.
    EXPECT_EQ(formatRFC3339Seconds(*t), "2025-03-01T08:05:09Z");
    // The same instant in two zones compares equal.
    auto a = parseRFC3339("2026-01-02T03:04:05+01:00"), b = parseRFC3339("2026-01-02T02:04:05Z");
    ASSERT_TRUE(a.ok() && b.ok());
    // Equality compares instants: 03:04:05+01:00 and 02:04:05Z are the same moment.
    EXPECT_EQ(*a, *b);
}

// Rejected: empty text, month 13, 30 February, a space separator, hour 24, a missing zone, a dot
// with no digits, a one-digit offset hour, and text after the zone.
TEST(JsonRead, RejectsMalformedTimes) {
    for (const char* s :
         {"", "2025-13-01T00:00:00Z", "2025-02-30T00:00:00Z", "2025-01-01 00:00:00Z",
          "2025-01-01T24:00:00Z", "2025-01-01T00:00:00", "2025-01-01T00:00:00.Z",
          "2025-01-01T00:00:00+1:00", "2025-01-01T00:00:00Zjunk"})
        EXPECT_FALSE(parseRFC3339(s).ok()) << s;
}

TEST(Base64, RoundTripsAndSkipsLineBreaks) {
    // Lengths 0 to 19 cover all three remainders modulo 3, so every padding form is round-tripped.
    for (std::size_t n = 0; n < 20; ++n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 1);
        auto back = base64Decode(base64Encode(b));
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, b);
    }
    // Four characters per started group of three bytes: 16 bytes give 6 groups, so 24 characters;
    // 72 bytes give 24 groups, so 96.
    EXPECT_EQ(base64Encode(Bytes(16, 0)).size(), 24u);
    EXPECT_EQ(base64Encode(Bytes(72, 0)).size(), 96u);
    // CR and LF inside the text are skipped while decoding.
    auto withBreaks = base64Decode("aGVs\r\nbG8=\n");
    ASSERT_TRUE(withBreaks.ok());
    EXPECT_EQ(std::string(withBreaks->begin(), withBreaks->end()), "hello");
    // Padding is required and strict: a missing "=", an extra "=", a lone "a" before three "=", a
    // bad character, text after the padding, and padding at the start are all rejected.
    for (const char* bad : {"aGVsbG8", "aGVsbG8==", "a===", "aG!s", "aGVsbG8=x", "=aGV"})
        EXPECT_FALSE(base64Decode(bad).ok()) << bad;
}

TEST(JsonWrite, ItemOmitsEmptyMembers) {
    // Whole strings, not bare literals: GCC 12 at -O3 warns falsely
    // (-Wrestrict, GCC bug 105329) when a short literal is assigned here.
    using namespace std::string_literals;
    Item it;
    it.Name = "Mail"s;
    // Name comes first, and empty strings and a false Deleted are left out entirely.
    EXPECT_EQ(json::encodeSecret(it), "{\"name\":\"Mail\"}");
    it.Deleted = true;
    EXPECT_EQ(json::encodeSecret(it), "{\"name\":\"Mail\",\"deleted\":true}");
    Item full;
    full.Name = "n"s;
    full.Username = "u"s;
    full.Password = "p"s;
    full.URL = "w"s;
    full.Notes = "x"s;
    // With every field set, the order is name, username, password, url, notes.
    EXPECT_EQ(
        json::encodeSecret(full),
        "{\"name\":\"n\",\"username\":\"u\",\"password\":\"p\",\"url\":\"w\",\"notes\":\"x\"}");
}

// Member names match regardless of case: NAME, Name and name all set Name, and PassWord sets
// Password. The unknown "extra" is skipped with its nested value.
TEST(JsonRead, IsLenientAsTheRulesSay) {
    Item it;
    ASSERT_TRUE(
        json::decode(R"({"NAME":"a","Name":"b","name":"c","PassWord":"p","extra":{"x":[1]}})", it)
            .ok());
    EXPECT_EQ(it.Name, "c");  // the later duplicate wins
    EXPECT_EQ(it.Password, "p");

    // A null member leaves the field's current value untouched: Name stays "kept" and Deleted
    // stays false.
    Item nulls;
    nulls.Name = "kept";
    ASSERT_TRUE(json::decode(R"({"name":null,"deleted":null})", nulls).ok());
    EXPECT_EQ(nulls.Name, "kept");
    EXPECT_FALSE(nulls.Deleted);

    Item bad;
    // An invalid byte in a string is read as U+FFFD (EF BF BD) instead of failing the decode.
    ASSERT_TRUE(json::decode("{\"name\":\"a\xff\"}", bad).ok());
    EXPECT_EQ(bad.Name, "a\xef\xbf\xbd");
}

// The JSON string is unescaped first (\/ becomes /, \r\n becomes a line break), then decoded as
// base64, which skips line breaks. Spaces around the colon and the unrelated "n" member are
// accepted.
TEST(JsonRead, BlobsMayCarryEscapesAndLineBreaks) {
    struct Case {
        std::string text;
        std::string want;
    } cases[] = {
        {R"({"blob":"aGVsbG8="})", "hello"},
        {R"({"blob":"aGVs\r\nbG8="})", "hello"},
        {R"({"blob":"P\/8="})", "?\xff"},
        {R"({"blob" : "aGVsbG8="  , "n":1})", "hello"},
    };
    for (const auto& c : cases) {
        Version v;
        ASSERT_TRUE(json::decode(c.text, v).ok()) << c.text;
        EXPECT_EQ(std::string(v.Blob.begin(), v.Blob.end()), c.want) << c.text;
    }
    Version bad;
    // Unpadded base64 in a blob fails the whole decode.
    EXPECT_FALSE(json::decode(R"({"blob":"aGVsbG8"})", bad).ok());
}

// time accepts 4294967295 (2^32−1) and rejects 2^32, negatives, fractions and strings. threads
// accepts −2^63 but not 2^63, so the values fit a signed 64-bit range.
TEST(JsonRead, NumbersMustFitTheirType) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {R"({"time":4294967295})", true},
        {R"({"time":4294967296})", false},
        {R"({"time":-1})", false},
        {R"({"time":1.5})", false},
        {R"({"threads":-9223372036854775808})", true},
        {R"({"threads":9223372036854775808})", false},
        {R"({"time":"3"})", false},
    };
    for (const auto& c : cases) {
        KDF k;
        EXPECT_EQ(json::decode(c.text, k).ok(), c.ok) << c.text;
    }
}

TEST(JsonRead, RefusesBrokenTexts) {
    for (const char* s :
         {"", "{", "{\"name\":}", "[1,2", "{\"name\":\"a\"} x", "nul", "{\"name\":\"a\"}}"}) {
        Item it;
        auto r = json::decode(s, it);
        EXPECT_FALSE(r.ok()) << s;
        if (!r.ok()) {
            // rfind(prefix, 0) == 0 is a starts-with test: every failure text begins with "json:
            // ".
            EXPECT_EQ(r.error().text.rfind("json: ", 0), 0u) << r.error().text;
        }
    }
}

// A whole document that is one scalar: null reads as the zero value, like a
// member; any other scalar is the wrong type, in the reader's own words.
TEST(JsonRead, TopLevelScalars) {
    struct Case {
        const char* text;
        const char* error;  // "" for success
    } cases[] = {
        {"null", ""},
        {" null\n", ""},
        {"null x", "json: invalid character after top-level value"},
        {"nul", "json: invalid literal at the top level"},
        {"3", "json: cannot read a top-level number"},
        {"\"x\"", "json: cannot read a top-level string"},
        {"true", "json: cannot read a top-level boolean"},
    };
    // Each text goes through both readers: decode into an Item, and parse with a reader that
    // expects an array. Both must give the same result text. Name must still be "kept" afterwards,
    // even when null is read successfully.
    for (const auto& c : cases) {
        Item it;
        it.Name = "kept";
        auto r = json::decode(c.text, it);
        EXPECT_EQ(r.ok() ? std::string() : r.error().text, c.error) << c.text;
        EXPECT_EQ(it.Name, "kept") << c.text;
        std::vector<Version> list(1);
        auto l = json::parse(c.text, [&](json::Value v) {
            return json::readArray(v, [](json::Value) -> Status { return {}; });
        });
        EXPECT_EQ(l.ok() ? std::string() : l.error().text, c.error) << c.text;
    }
}

}  // namespace
}  // namespace vl
