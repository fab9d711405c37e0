// Argon2id (RFC 9106, version 0x13) on our own compression cores.
//
// argon2idInto writes the tag into `out`, whose size is the tag length. The
// memory value m (KiB) goes into the initial hash as given; the work area
// holds m rounded down to a multiple of 4 x lanes blocks of 1 KiB, and at
// least 8 x lanes blocks, so every m is accepted, 0 included.
//
// Errors, before any allocation: "key derivation: output is too short" (under
// 4 bytes), "... salt is too short" (under 8), "... time cost is too small"
// (0 passes), "... not enough lanes" (0), "... too many lanes" (over
// 2^24 - 1), "... input is too long" (a length beyond 32 bits); and
// "key derivation: memory allocation error" when the work area cannot be
// mapped. There is no bound on the work itself: callers that take parameters
// from outside check theirs first (Derive does).
//
// Lanes run on min(lanes, cores) threads that meet after every segment. The
// work area is one anonymous mapping, asked for huge pages and kept out of
// core dumps, and is wiped before it is unmapped; so are the intermediate
// hashes. On failure `out` is wiped.
//
// Thread-safety: calls may run at once; each has its own work area and
// threads. forceArgon2Core is for tests and benchmarks and must not race a
// running derivation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "vault/result.h"

namespace vl {

Result<void> argon2idInto(std::span<std::uint8_t> out, std::span<const std::uint8_t> password,
                          std::span<const std::uint8_t> salt, std::span<const std::uint8_t> secret,
                          std::span<const std::uint8_t> ad, std::uint32_t passes,
                          std::uint32_t memKiB, std::uint32_t lanes);

// The compression cores; all give the same tags.
enum class Argon2Core { Portable, Sse2, Avx2, Avx512 };

// The core in use: the forced one, else the best this CPU runs (AVX-512,
// then AVX2, then SSE2, then portable).
Argon2Core argon2Core();
// Makes later derivations use `core`, or the best one again for nullopt.
// Returns false, and changes nothing, when this CPU or build cannot run it.
bool forceArgon2Core(std::optional<Argon2Core> core);

}  // namespace vl
