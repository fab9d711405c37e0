// G on SSE2 registers, two words each: every x86-64 CPU has it.
#if defined(__x86_64__)
#include <emmintrin.h>

#include "crypto/blamka.h"

namespace vl::argon2 {
namespace {

inline __m128i fma(__m128i x, __m128i y) {
    __m128i m = _mm_mul_epu32(x, y);  // lo(x) * lo(y), per 64-bit word
    return _mm_add_epi64(_mm_add_epi64(x, y), _mm_add_epi64(m, m));
}

inline __m128i rotr32(__m128i x) {
    return _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}
inline __m128i rotr24(__m128i x) {
    return _mm_xor_si128(_mm_srli_epi64(x, 24), _mm_slli_epi64(x, 40));
}
inline __m128i rotr16(__m128i x) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 3, 2, 1)),
                               _MM_SHUFFLE(0, 3, 2, 1));
}
inline __m128i rotr63(__m128i x) {
    return _mm_xor_si128(_mm_srli_epi64(x, 63), _mm_add_epi64(x, x));
}

inline void mix(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    a = fma(a, b);
    d = rotr32(_mm_xor_si128(d, a));
    c = fma(c, d);
    b = rotr24(_mm_xor_si128(b, c));
    a = fma(a, b);
    d = rotr16(_mm_xor_si128(d, a));
    c = fma(c, d);
    b = rotr63(_mm_xor_si128(b, c));
}

// (x[1], y[0])
inline __m128i join(__m128i x, __m128i y) {
    return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(x), _mm_castsi128_pd(y), 1));
}

// P on sixteen words held as eight word pairs r0..r7, in P's word order.
inline void permute(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3, __m128i& r4, __m128i& r5,
                    __m128i& r6, __m128i& r7) {
    // Columns of P's 4x4 matrix: (v0, v4, v8, v12) and so on, two at once.
    mix(r0, r2, r4, r6);
    mix(r1, r3, r5, r7);
    // Diagonals: b shifted by one word, c by two, d by three.
    __m128i b0 = join(r2, r3), b1 = join(r3, r2);
    __m128i d0 = join(r7, r6), d1 = join(r6, r7);
    mix(r0, b0, r5, d0);
    mix(r1, b1, r4, d1);
    r2 = join(b1, b0);
    r3 = join(b0, b1);
    r6 = join(d0, d1);
    r7 = join(d1, d0);
}

}  // namespace

void compressSse2(Block* next, const Block* prev, const Block* ref, bool xorInto) {
    __m128i q[64], r[64];
    auto* p = reinterpret_cast<const __m128i*>(prev->v);
    auto* f = reinterpret_cast<const __m128i*>(ref->v);
    auto* n = reinterpret_cast<__m128i*>(next->v);
    for (int i = 0; i < 64; ++i) {
        q[i] = _mm_xor_si128(_mm_load_si128(p + i), _mm_load_si128(f + i));
        r[i] = xorInto ? _mm_xor_si128(q[i], _mm_load_si128(n + i)) : q[i];
    }
    for (int row = 0; row < 8; ++row) {
        __m128i* x = q + 8 * row;
        permute(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]);
    }
    for (int col = 0; col < 8; ++col) {
        __m128i* x = q + col;
        permute(x[0], x[8], x[16], x[24], x[32], x[40], x[48], x[56]);
    }
    for (int i = 0; i < 64; ++i) _mm_store_si128(n + i, _mm_xor_si128(q[i], r[i]));
}

}  // namespace vl::argon2
#endif
