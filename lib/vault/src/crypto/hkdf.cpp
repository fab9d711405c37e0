// HKDF-SHA256 (RFC 5869) on libsodium's HMAC-SHA256. Our keys are one hash
// long, so the expansion is its first block alone.
#include <sodium.h>

#include "vault/crypto.h"
#include "vault/secret.h"

namespace vl {

Key hk(std::span<const std::uint8_t> secret, std::string_view label) {
    static_assert(Key::kSize == crypto_auth_hmacsha256_BYTES);
    return Key::make([&](std::span<std::uint8_t, Key::kSize> out) {
        // Extract, with no salt: a string of HashLen zeros, as RFC 5869 says.
        std::uint8_t zeros[crypto_auth_hmacsha256_KEYBYTES] = {};
        std::uint8_t prk[crypto_auth_hmacsha256_BYTES];
        crypto_auth_hmacsha256_state st;
        crypto_auth_hmacsha256_init(&st, zeros, sizeof zeros);
        crypto_auth_hmacsha256_update(&st, secret.data(), secret.size());
        crypto_auth_hmacsha256_final(&st, prk);
        // Expand: T(1) = HMAC(PRK, info || 0x01).
        const std::uint8_t counter = 1;
        crypto_auth_hmacsha256_init(&st, prk, sizeof prk);
        crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(label.data()),
                                      label.size());
        crypto_auth_hmacsha256_update(&st, &counter, 1);
        crypto_auth_hmacsha256_final(&st, out.data());
        wipe(prk, sizeof prk);
        wipe(&st, sizeof st);
        return true;
    });
}

}  // namespace vl
