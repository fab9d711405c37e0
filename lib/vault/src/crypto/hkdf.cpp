#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdlib>

#include "vault/crypto.h"

namespace vl {

Key hk(std::span<const std::uint8_t> secret, std::string_view label) {
    Key out = Key::make([&](std::span<std::uint8_t, Key::kSize> bytes) {
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
        std::size_t len = Key::kSize;
        // No salt: HKDF then uses a string of HashLen zeros, as RFC 5869 specifies.
        bool ok =
            pctx != nullptr && EVP_PKEY_derive_init(pctx) > 0 &&
            EVP_PKEY_CTX_set_hkdf_md(pctx, EVP_sha256()) > 0 &&
            EVP_PKEY_CTX_set1_hkdf_key(pctx, secret.data(), static_cast<int>(secret.size())) > 0 &&
            EVP_PKEY_CTX_add1_hkdf_info(pctx, reinterpret_cast<const unsigned char*>(label.data()),
                                        static_cast<int>(label.size())) > 0 &&
            EVP_PKEY_derive(pctx, bytes.data(), &len) > 0 && len == Key::kSize;
        EVP_PKEY_CTX_free(pctx);
        return ok;
    });
    if (out.empty()) std::abort();  // only on allocation failure inside OpenSSL
    return out;
}

}  // namespace vl
