/*
 * Encodes and decodes standard Base64: the "+/" alphabet with "=" padding. Encoding writes four
 * characters for every three bytes and pads the tail. Decoding first tries a fast path over
 * precomputed per-position tables. When that path refuses the input, a careful decoder reads it
 * again one character at a time; it skips CR and LF and names the offset of the first bad byte.
 */
#include <array>

#include "vault/json.h"

namespace vl {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its sextet value, or to -1 for any byte outside the alphabet, including '=',
// CR and LF.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> t{};
    for (auto& x : t) x = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kDecode = makeDecodeTable();

// Per-position tables with the sextet already shifted into place; an invalid
// character sets the top bit, so one test after OR-ing four lookups finds it.
constexpr std::array<std::uint32_t, 256> makeShifted(int shift) {
    std::array<std::uint32_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[static_cast<std::size_t>(i)] =
            kDecode[static_cast<std::size_t>(i)] < 0
                ? 0x80000000u
                : static_cast<std::uint32_t>(kDecode[static_cast<std::size_t>(i)]) << shift;
    return t;
}
constexpr auto kD0 = makeShifted(18), kD1 = makeShifted(12), kD2 = makeShifted(6),
               kD3 = makeShifted(0);

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> b) {
    std::string out;
    out.resize(base64Size(b.size()));
    base64EncodeTo(out.data(), b);
    return out;
}

void base64EncodeTo(char* o, std::span<const std::uint8_t> b) {
    std::size_t i = 0;
    for (; i + 3 <= b.size(); i += 3) {
        // Example: the bytes 'M','a','n' give v = 0x4D616E, whose sextets 19, 22, 5 and 46 encode
        // as "TWFu".
        std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    // One or two leftover bytes still produce four characters: "M" gives "TQ==" and "Ma" gives
    // "TWE=".
    if (std::size_t rest = b.size() - i; rest > 0) {
        std::uint32_t v = b[i] << 16;
        if (rest == 2) v |= b[i + 1] << 8;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
}

namespace {

// The common case: no line breaks, padding only at the end. Returns false to
// hand anything unusual to the careful decoder below.
bool decodeFast(std::string_view s, Bytes& out) {
    // Input whose length is not a multiple of four cannot be unbroken padded Base64, so the
    // careful decoder decides it.
    if (s.size() % 4 != 0) return false;
    std::size_t pad = 0;
    if (!s.empty() && s.back() == '=') pad = s.size() >= 2 && s[s.size() - 2] == '=' ? 2 : 1;
    // Each quantum yields three bytes, less one for each '='; "TQ==" sizes the output to 1.
    out.resize(s.size() / 4 * 3 - pad);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(s.data());
    std::uint8_t* o = out.data();
    std::size_t full = pad ? s.size() - 4 : s.size();
    for (std::size_t i = 0; i < full; i += 4) {
        std::uint32_t v = kD0[in[i]] | kD1[in[i + 1]] | kD2[in[i + 2]] | kD3[in[i + 3]];
        // Returning here leaves out partly written, which is why base64Decode clears it before the
        // careful pass.
        if (v & 0x80000000u) return false;
        *o++ = static_cast<std::uint8_t>(v >> 16);
        *o++ = static_cast<std::uint8_t>(v >> 8);
        *o++ = static_cast<std::uint8_t>(v);
    }
    if (pad) {
        std::size_t i = full;
        int a = kDecode[in[i]], b = kDecode[in[i + 1]];
        int c = pad == 1 ? kDecode[in[i + 2]] : 0;
        if ((a | b | c) < 0) return false;
        // Example "TQ==": a=19 and b=16, so v>>16 is 19<<2 | 16>>4 = 77, the byte 'M'.
        std::uint32_t v = (static_cast<std::uint32_t>(a) << 18) |
                          (static_cast<std::uint32_t>(b) << 12) |
                          (static_cast<std::uint32_t>(c) << 6);
        *o++ = static_cast<std::uint8_t>(v >> 16);
        if (pad == 1) *o++ = static_cast<std::uint8_t>(v >> 8);
    }
    return true;
}

}  // namespace

Result<Bytes> base64Decode(std::string_view s) {
    Bytes out;
    if (decodeFast(s, out)) return out;
    out.clear();
    out.reserve(s.size() / 4 * 3);
    std::uint32_t acc = 0;
    int have = 0;  // sextets in acc
    int pad = 0;   // "=" seen
    std::size_t pos = 0;
    for (char ch : s) {
        // pos counts bytes from 1, so the pos - 1 reported in errors is the zero-based offset of
        // the offending byte.
        ++pos;
        if (ch == '\r' || ch == '\n') continue;
        if (ch == '=') {
            // Padding may only complete a final quantum of 2 or 3 characters.
            if (have < 2 || pad < 0 || have + pad >= 4)
                return err("illegal base64 data at input byte " + std::to_string(pos - 1));
            ++pad;
            // With two data characters, acc holds 12 bits and its top 8 are the one byte. With
            // three, it holds 18 bits, which give two bytes from bits 17..10 and 9..2.
            if (have + pad == 4) {
                if (have == 2)
                    out.push_back(static_cast<std::uint8_t>(acc >> 4));
                else {
                    out.push_back(static_cast<std::uint8_t>(acc >> 10));
                    out.push_back(static_cast<std::uint8_t>(acc >> 2));
                }
                acc = 0;
                have = 0;
                pad = -100;  // nothing may follow the padding but line breaks
            }
            continue;
        }
        int d = kDecode[static_cast<unsigned char>(ch)];
        // A data character after an '=' is refused whether the padding is still open (pad 1) or
        // closed (pad -100).
        if (d < 0 || pad != 0) {
            return err("illegal base64 data at input byte " + std::to_string(pos - 1));
        }
        acc = (acc << 6) | static_cast<std::uint32_t>(d);
        if (++have == 4) {
            out.push_back(static_cast<std::uint8_t>(acc >> 16));
            out.push_back(static_cast<std::uint8_t>(acc >> 8));
            out.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
            have = 0;
        }
    }
    // The input must end on a quantum boundary, so "TQ=" fails here with leftover sextets and is
    // reported at the input's length.
    if (have != 0 || (pad > 0))
        return err("illegal base64 data at input byte " + std::to_string(s.size()));
    return out;
}

}  // namespace vl
