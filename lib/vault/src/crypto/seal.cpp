#include <sodium.h>

#include <cstdlib>

#include "vault/crypto.h"

namespace vl {
namespace {
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;  // 24
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;       // 16
static_assert(kNonce == 24 && kTag == 16);
// The JSON reader's padding (simdjson::SIMDJSON_PADDING), kept free of the
// reader's header here.
constexpr std::size_t kReaderPadding = 64;
}  // namespace

Bytes sealNonce(const Key& key, std::span<const std::uint8_t> nonce,
                std::span<const std::uint8_t> plaintext, std::string_view ad) {
    if (key.empty() || nonce.size() != kNonce) std::abort();  // programmer error
    Bytes out(kNonce + plaintext.size() + kTag);
    std::copy(nonce.begin(), nonce.end(), out.begin());
    unsigned long long clen = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kNonce, &clen, plaintext.data(),
                                               plaintext.size(),
                                               reinterpret_cast<const unsigned char*>(ad.data()),
                                               ad.size(), nullptr, nonce.data(), key.data());
    return out;
}

Bytes seal(const Key& key, std::span<const std::uint8_t> plaintext, std::string_view ad) {
    std::uint8_t nonce[kNonce];
    randomBytes(nonce);
    return sealNonce(key, nonce, plaintext, ad);
}

Result<SecretString> open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> blob,
                          std::string_view ad) {
    if (key.size() != Key::kSize) return err("chacha20poly1305: bad key length");
    if (blob.size() < kNonce + kTag) return err(std::string(kDecryptionFailed));
    std::size_t n = blob.size() - kNonce - kTag;
    // Decrypted straight into the wiping buffer, with room behind the text
    // for a JSON reader's padding so that parsing it in place needs no copy.
    SecretString out;
    out.reserve(n + kReaderPadding);
    out.resize(n);
    unsigned long long mlen = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(out.data()), &mlen, nullptr, blob.data() + kNonce,
        blob.size() - kNonce, reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
        blob.data(), key.data());
    if (rc != 0) return err(std::string(kDecryptionFailed));  // out goes back wiped
    return out;
}

}  // namespace vl
