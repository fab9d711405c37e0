// G on plain 64-bit words: the build for CPUs without SSE2 or AVX2 and the
// plainest statement of the function.
#include "crypto/blamka.h"

namespace vl::argon2 {
namespace {

std::uint64_t rotr(std::uint64_t x, unsigned n) {
    return (x >> n) | (x << (64 - n));
}

// BLAKE2b's G with each addition a + b replaced by a + b + 2 * lo(a) * lo(b).
void mix(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d) {
    auto fma = [](std::uint64_t x, std::uint64_t y) {
        return x + y + 2 * (x & 0xFFFFFFFFu) * (y & 0xFFFFFFFFu);
    };
    a = fma(a, b);
    d = rotr(d ^ a, 32);
    c = fma(c, d);
    b = rotr(b ^ c, 24);
    a = fma(a, b);
    d = rotr(d ^ a, 16);
    c = fma(c, d);
    b = rotr(b ^ c, 63);
}

// P on the sixteen words v[i0], v[i0 + step], ... taken in pairs: word 2k
// and 2k + 1 of P's input are v[i0 + k * step] and the word after it.
void permute(std::uint64_t* v, std::size_t i0, std::size_t step) {
    std::uint64_t* w[16];
    for (std::size_t k = 0; k < 8; ++k) {
        w[2 * k] = &v[i0 + k * step];
        w[2 * k + 1] = &v[i0 + k * step + 1];
    }
    mix(*w[0], *w[4], *w[8], *w[12]);
    mix(*w[1], *w[5], *w[9], *w[13]);
    mix(*w[2], *w[6], *w[10], *w[14]);
    mix(*w[3], *w[7], *w[11], *w[15]);
    mix(*w[0], *w[5], *w[10], *w[15]);
    mix(*w[1], *w[6], *w[11], *w[12]);
    mix(*w[2], *w[7], *w[8], *w[13]);
    mix(*w[3], *w[4], *w[9], *w[14]);
}

}  // namespace

void compressPortable(Block* next, const Block* prev, const Block* ref, bool xorInto) {
    Block r, q;
    for (std::size_t i = 0; i < kBlockWords; ++i) r.v[i] = prev->v[i] ^ ref->v[i];
    q = r;
    for (std::size_t row = 0; row < 8; ++row) permute(q.v, 16 * row, 2);  // rows of 16 words
    for (std::size_t col = 0; col < 8; ++col) permute(q.v, 2 * col, 16);  // columns of word pairs
    for (std::size_t i = 0; i < kBlockWords; ++i) {
        std::uint64_t out = q.v[i] ^ r.v[i];
        next->v[i] = xorInto ? next->v[i] ^ out : out;
    }
}

}  // namespace vl::argon2
