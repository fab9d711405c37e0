// The key-derivation parameters of one account: a plain record, so that the
// key schedule (crypto.h) and the file and wire records (records.h) can both
// name it without pulling in each other.
#pragma once

#include <cstdint>

#include "vault/bytes.h"

namespace vl {

struct KDF {
    Bytes Salt;                // 16 random bytes when made by NewKDF
    std::uint32_t Time = 0;    // Argon2id passes
    std::uint32_t MemKiB = 0;  // Argon2id memory in KiB
    std::int64_t Threads = 0;  // lanes; only the low 8 bits take part
    bool operator==(const KDF&) const = default;
};

}  // namespace vl
