// Key schedule and sealing.
//
// Derive: Argon2id (RFC 9106, v0x13) over the master password gives the master
// key; HKDF-SHA256 expands it into the encryption key ("vl-enc-v1") and the
// auth key ("vl-auth-v1"). The master key is wiped at once.
//
// Sealed blob: 24-byte nonce || XChaCha20 ciphertext || 16-byte Poly1305 tag.
// open() has one failure for every way a blob can fail to open.
//
// All functions are thread-safe. A failing random source aborts the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vault/bytes.h"
#include "vault/kdf.h"
#include "vault/result.h"
#include "vault/secret.h"

namespace vl {

// A sealed blob is this much longer than its plaintext: nonce and tag.
inline constexpr std::size_t kSealOverhead = 24 + 16;

inline constexpr std::string_view kDecryptionFailed =
    "decryption failed (wrong master password or corrupt data)";

// Work-factor bounds checked before any allocation: parameters can come from
// a damaged file or a hostile server.
inline constexpr std::uint32_t kMaxMemKiB = 4u * 1024 * 1024;  // 4 GiB
inline constexpr std::uint32_t kMaxTime = 1000;
// Each factor alone may be legitimate; together they bound the work: memory
// times passes, in KiB. 16 GiB of memory passes is over 80 times the default
// (64 MiB, 3 passes), e.g. 1 GiB with 16 passes or 4 GiB with 4.
inline constexpr std::uint64_t kMaxWorkKiB = 16ull * 1024 * 1024;

// Fresh parameters: 16-byte random salt, 3 passes, 64 MiB, 4 lanes.
KDF NewKDF();

struct DerivedKeys {
    Key enc;
    Key auth;
};
// Refuses Time 0, zero lanes, memory above kMaxMemKiB, passes above kMaxTime
// and memory times passes above kMaxWorkKiB with an error, before allocating.
Result<DerivedKeys> Derive(std::string_view password, const KDF& kdf);

// Raw Argon2id (v0x13) with a 32-byte tag: argon2idInto (argon2.h) into a
// key. Derive checks the bounds first.
Result<Key> argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                     std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ad,
                     std::uint32_t passes, std::uint32_t memKiB, std::uint32_t lanes);

// HKDF-SHA256, no salt, info = label, 32 bytes out.
Key hk(std::span<const std::uint8_t> secret, std::string_view label);

// Fills buf from the system's secure random source; aborts on failure.
void randomBytes(std::span<std::uint8_t> buf);
// A uniform draw from [0, upper) without modulo bias.
std::uint32_t randomBelow(std::uint32_t upper);

Bytes seal(const Key& key, std::span<const std::uint8_t> plaintext, std::string_view ad);
Bytes sealNonce(const Key& key, std::span<const std::uint8_t> nonce,
                std::span<const std::uint8_t> plaintext, std::string_view ad);
// Plaintext is returned in a wiping buffer; on any failure the shared
// decryption error.
Result<SecretString> open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> blob,
                          std::string_view ad);

inline std::span<const std::uint8_t> asBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace vl
