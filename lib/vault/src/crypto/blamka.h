// Argon2's compression function G (RFC 9106 section 3.5) in three builds:
// portable C++, SSE2, AVX2 and AVX-512. Each lives in a file of its own so
// that only the AVX2 and AVX-512 files are compiled for those; which one runs
// is chosen at run time.
//
// This header must stay free of inline code: it is included by the AVX files,
// and an inline function emitted there could be the copy the linker keeps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl::argon2 {

inline constexpr std::size_t kBlockWords = 128;  // 1 KiB

struct alignas(64) Block {
    std::uint64_t v[kBlockWords];
};

// next = G(prev, ref), or next ^= G(prev, ref) when xorInto. All of prev and
// ref is read before next is written, so next may be the same block as ref.
using CompressFn = void (*)(Block* next, const Block* prev, const Block* ref, bool xorInto);

void compressPortable(Block* next, const Block* prev, const Block* ref, bool xorInto);
#if defined(__x86_64__)
void compressSse2(Block* next, const Block* prev, const Block* ref, bool xorInto);
void compressAvx2(Block* next, const Block* prev, const Block* ref, bool xorInto);  // needs AVX2
// Needs AVX-512 F and BW.
void compressAvx512(Block* next, const Block* prev, const Block* ref, bool xorInto);
#endif

}  // namespace vl::argon2
