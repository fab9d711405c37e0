// G on AVX2 registers, four words each. This file alone is compiled for
// AVX2 and runs only after a CPU check (argon2.cpp); it includes nothing that
// another file could share.
#if defined(__x86_64__)
#include <immintrin.h>

#include "crypto/blamka.h"

namespace vl::argon2 {
namespace {

inline __m256i fma(__m256i x, __m256i y) {
    __m256i m = _mm256_mul_epu32(x, y);  // lo(x) * lo(y), per 64-bit word
    return _mm256_add_epi64(_mm256_add_epi64(x, y), _mm256_add_epi64(m, m));
}

inline __m256i rotr32(__m256i x) {
    return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}
inline __m256i rotr24(__m256i x) {
    const __m256i k = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4,
                                       5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
    return _mm256_shuffle_epi8(x, k);
}
inline __m256i rotr16(__m256i x) {
    const __m256i k = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3,
                                       4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
    return _mm256_shuffle_epi8(x, k);
}
inline __m256i rotr63(__m256i x) {
    return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

inline void mix(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    a = fma(a, b);
    d = rotr32(_mm256_xor_si256(d, a));
    c = fma(c, d);
    b = rotr24(_mm256_xor_si256(b, c));
    a = fma(a, b);
    d = rotr16(_mm256_xor_si256(d, a));
    c = fma(c, d);
    b = rotr63(_mm256_xor_si256(b, c));
}

// P on one row of 16 words held as four registers (v0..v3, ..., v12..v15).
inline void permuteRow(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    mix(a, b, c, d);
    b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
    mix(a, b, c, d);
    b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

// (x[1], y[0]) in each 128-bit half
inline __m256i join(__m256i x, __m256i y) {
    return _mm256_alignr_epi8(y, x, 8);
}

// P on two columns at once. Register k holds word pair k of one column in its
// low half and of the next column in its high half, so P runs as on SSE2,
// in both halves together.
inline void permuteColumns(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3, __m256i& r4,
                           __m256i& r5, __m256i& r6, __m256i& r7) {
    mix(r0, r2, r4, r6);
    mix(r1, r3, r5, r7);
    __m256i b0 = join(r2, r3), b1 = join(r3, r2);
    __m256i d0 = join(r7, r6), d1 = join(r6, r7);
    mix(r0, b0, r5, d0);
    mix(r1, b1, r4, d1);
    r2 = join(b1, b0);
    r3 = join(b0, b1);
    r6 = join(d0, d1);
    r7 = join(d1, d0);
}

}  // namespace

void compressAvx2(Block* next, const Block* prev, const Block* ref, bool xorInto) {
    __m256i q[32], r[32];
    auto* p = reinterpret_cast<const __m256i*>(prev->v);
    auto* f = reinterpret_cast<const __m256i*>(ref->v);
    auto* n = reinterpret_cast<__m256i*>(next->v);
    for (int i = 0; i < 32; ++i) {
        q[i] = _mm256_xor_si256(_mm256_load_si256(p + i), _mm256_load_si256(f + i));
        r[i] = xorInto ? _mm256_xor_si256(q[i], _mm256_load_si256(n + i)) : q[i];
    }
    for (int row = 0; row < 8; ++row) {
        __m256i* x = q + 4 * row;
        permuteRow(x[0], x[1], x[2], x[3]);
    }
    // Register j of each row holds the word pairs of columns 2j and 2j + 1.
    for (int j = 0; j < 4; ++j) {
        __m256i* x = q + j;
        permuteColumns(x[0], x[4], x[8], x[12], x[16], x[20], x[24], x[28]);
    }
    for (int i = 0; i < 32; ++i) _mm256_store_si256(n + i, _mm256_xor_si256(q[i], r[i]));
}

}  // namespace vl::argon2
#endif
