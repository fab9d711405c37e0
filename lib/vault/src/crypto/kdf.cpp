/*
 * Creates default key-derivation parameters with a fresh 16-byte random salt, and turns a password
 * and such parameters into two keys. Derive checks the parameters against fixed limits, runs
 * Argon2id for a master key, then applies HKDF to that master under two distinct labels to get an
 * encryption key and an authentication key. argon2id wraps argon2idInto so that the tag is written
 * directly into a Key's storage.
 */
#include <string>

#include "vault/argon2.h"
#include "vault/crypto.h"

namespace vl {

KDF NewKDF() {
    KDF k;
    k.Salt.resize(16);
    randomBytes(k.Salt);
    k.Time = 3;
    k.MemKiB = 64 * 1024;
    k.Threads = 4;
    return k;
}

Result<DerivedKeys> Derive(std::string_view password, const KDF& kdf) {
    // Only the low eight bits of Threads count: 260 gives 4 lanes, and 256 gives 0, which the
    // check below refuses.
    const std::uint32_t lanes = static_cast<std::uint32_t>(kdf.Threads) & 0xff;
    if (kdf.Time == 0) return err("key derivation: time (passes) must be at least 1");
    if (kdf.Time > kMaxTime)
        return err("key derivation: " + std::to_string(kdf.Time) + " passes exceed the limit of " +
                   std::to_string(kMaxTime));
    if (lanes == 0) return err("key derivation: lanes (threads) must be at least 1");
    if (kdf.MemKiB > kMaxMemKiB)
        return err("key derivation: memory of " + std::to_string(kdf.MemKiB) +
                   " KiB exceeds the limit of " + std::to_string(kMaxMemKiB) + " KiB");
    // Widened to 64 bits before multiplying, so that a large memory size times many passes cannot
    // wrap around in 32 bits and slip under the limit.
    if (std::uint64_t work = std::uint64_t{kdf.MemKiB} * kdf.Time; work > kMaxWorkKiB)
        return err("key derivation: " + std::to_string(kdf.MemKiB) + " KiB times " +
                   std::to_string(kdf.Time) + " passes exceed the limit of " +
                   std::to_string(kMaxWorkKiB) + " KiB passes");
    if (kdf.Salt.size() < 8) return err("key derivation: salt shorter than 8 bytes");

    // The memory value is hashed as given, even below 8 KiB per lane: only
    // the work area is raised (argon2.h), as other clients do.
    auto master = argon2id(asBytes(password), kdf.Salt, {}, {}, kdf.Time, kdf.MemKiB, lanes);
    if (!master.ok()) return master.error();
    DerivedKeys keys{hk(master->bytes(), "vl-enc-v1"), hk(master->bytes(), "vl-auth-v1")};
    return keys;
}

Result<Key> argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                     std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ad,
                     std::uint32_t passes, std::uint32_t memKiB, std::uint32_t lanes) {
    // The tag is written straight into the key's own storage.
    Result<void> done = err("key derivation: not run");
    Key master = Key::make([&](std::span<std::uint8_t, Key::kSize> out) {
        done = argon2idInto(out, password, salt, secret, ad, passes, memKiB, lanes);
        return done.ok();
    });
    if (!done.ok()) return done.error();
    return master;
}

}  // namespace vl
