// G on AVX-512 registers (F and BW), eight words each: two rows, or two
// rows' parts of the same columns, side by side in the two 256-bit halves,
// where the AVX2 core (blamka_avx2.cpp) holds one; rotations are single
// instructions. This file alone is compiled for AVX-512 and runs only after
// a CPU check (argon2.cpp); it includes nothing that another file could
// share.
#if defined(__x86_64__)
// GCC 12's AVX-512 intrinsics start from a deliberately undefined register
// and warn about it inside their own code (fixed in GCC 13).
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include "crypto/blamka.h"

namespace vl::argon2 {
namespace {

inline __m512i fma(__m512i x, __m512i y) {
    __m512i m = _mm512_mul_epu32(x, y);  // lo(x) * lo(y), per 64-bit word
    return _mm512_add_epi64(_mm512_add_epi64(x, y), _mm512_add_epi64(m, m));
}

inline void mix(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
    a = fma(a, b);
    d = _mm512_ror_epi64(_mm512_xor_si512(d, a), 32);
    c = fma(c, d);
    b = _mm512_ror_epi64(_mm512_xor_si512(b, c), 24);
    a = fma(a, b);
    d = _mm512_ror_epi64(_mm512_xor_si512(d, a), 16);
    c = fma(c, d);
    b = _mm512_ror_epi64(_mm512_xor_si512(b, c), 63);
}

// P on two rows at once, one in each 256-bit half, laid out as in the AVX2
// core; the permutes act on each half alone.
inline void permuteRows(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
    mix(a, b, c, d);
    b = _mm512_permutex_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
    c = _mm512_permutex_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
    d = _mm512_permutex_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
    mix(a, b, c, d);
    b = _mm512_permutex_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
    c = _mm512_permutex_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
    d = _mm512_permutex_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

// The two 256-bit halves exchanged.
inline __m512i swapHalves(__m512i x) {
    return _mm512_shuffle_i64x2(x, x, _MM_SHUFFLE(1, 0, 3, 2));
}

// In each 128-bit lane: (x[1], y[0]).
inline __m512i join(__m512i x, __m512i y) {
    return _mm512_alignr_epi8(y, x, 8);
}

// P on two columns at once, as the AVX2 core's permuteColumns, with the
// registers of rows 2k and 2k + 1 in the halves of register k: its mixes of
// rows (0, 2, 4, 6) and (1, 3, 5, 7) become one. In the AVX2 core's names,
// a = (r0 | r1), b = (r2 | r3), c = (r4 | r5), d = (r6 | r7).
inline void permuteColumns(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
    mix(a, b, c, d);
    // (b0 | b1) = (join(r2, r3) | join(r3, r2)); (d0 | d1) likewise from r7, r6.
    __m512i bs = join(b, swapHalves(b));
    __m512i ds = join(swapHalves(d), d);
    __m512i cs = swapHalves(c);  // (r5 | r4)
    mix(a, bs, cs, ds);
    b = join(swapHalves(bs), bs);  // (join(b1, b0) | join(b0, b1))
    d = join(ds, swapHalves(ds));  // (join(d0, d1) | join(d1, d0))
    c = swapHalves(cs);
}

}  // namespace

void compressAvx512(Block* next, const Block* prev, const Block* ref, bool xorInto) {
    // z[4 * k + p] holds the four words 4k..4k+3 of rows 2p (low half) and
    // 2p + 1 (high half): the row step takes z[p], z[4 + p], z[8 + p],
    // z[12 + p]; the column step for word group j takes z[4j .. 4j + 3].
    __m512i z[16], r[16];
    auto* p = reinterpret_cast<const __m256i*>(prev->v);
    auto* f = reinterpret_cast<const __m256i*>(ref->v);
    auto* n = reinterpret_cast<__m256i*>(next->v);
    auto at = [](int k, int row) { return 4 * row + k; };  // 256-bit index of row's group k
    // Unrolled in full, so that z lives in registers rather than on the stack.
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            const int lo = at(k, 2 * q), hi = at(k, 2 * q + 1);
            __m512i x = _mm512_inserti64x4(
                _mm512_castsi256_si512(
                    _mm256_xor_si256(_mm256_load_si256(p + lo), _mm256_load_si256(f + lo))),
                _mm256_xor_si256(_mm256_load_si256(p + hi), _mm256_load_si256(f + hi)), 1);
            z[4 * k + q] = x;
            r[4 * k + q] =
                xorInto ? _mm512_xor_si512(x, _mm512_inserti64x4(
                                                  _mm512_castsi256_si512(_mm256_load_si256(n + lo)),
                                                  _mm256_load_si256(n + hi), 1))
                        : x;
        }
    }
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) permuteRows(z[q], z[4 + q], z[8 + q], z[12 + q]);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) permuteColumns(z[4 * j], z[4 * j + 1], z[4 * j + 2], z[4 * j + 3]);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            __m512i out = _mm512_xor_si512(z[4 * k + q], r[4 * k + q]);
            _mm256_store_si256(n + at(k, 2 * q), _mm512_castsi512_si256(out));
            _mm256_store_si256(n + at(k, 2 * q + 1), _mm512_extracti64x4_epi64(out, 1));
        }
    }
}

}  // namespace vl::argon2
#endif
