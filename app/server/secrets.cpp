/*
 * Keeps secrets as SHA-256 digests, each prefixed with a domain string before the secret. Also
 * makes tokens and registration codes from vl randomness, reads typed codes leniently and derives
 * e-mail keys.
 */
#include "secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "vault/crypto.h"

namespace vls {
namespace {

Digest digest(std::string_view domain, std::span<const std::uint8_t> secret) {
    // 32 bytes: the size of a SHA-256 digest.
    Digest out(32);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx, domain.data(), domain.size()) == 1 &&
              EVP_DigestUpdate(ctx, secret.data(), secret.size()) == 1 &&
              EVP_DigestFinal_ex(ctx, out.data(), nullptr) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) std::abort();  // only fails when out of memory
    return out;
}

// 32 symbols, so randomBelow(32) indexes it directly. It lacks I, L and O, which normaliseCode
// maps to 1 and 0.
constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

}  // namespace

Digest authDigest(std::span<const std::uint8_t> authKey) {
    return digest("vl-server auth\n", authKey);
}
Digest tokenDigest(std::string_view token) {
    return digest("vl-server token\n", vl::asBytes(token));
}
Digest codeDigest(std::string_view code) {
    return digest("vl-server code\n", vl::asBytes(normaliseCode(code)));
}

bool sameDigest(const Digest& a, const Digest& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string newToken() {
    std::array<std::uint8_t, 32> raw{};
    vl::randomBytes(raw);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto b : raw) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    // The random bytes are wiped once their hex copy exists.
    vl::wipe(raw.data(), raw.size());
    return out;
}

std::string newCode() {
    std::string out;
    for (int i = 0; i < 20; ++i) {
        // A hyphen goes before characters 5, 10 and 15, giving 23 characters in all.
        if (i > 0 && i % 5 == 0) out.push_back('-');
        out.push_back(kCrockford[vl::randomBelow(32)]);
    }
    return out;
}

std::string normaliseCode(std::string_view typed) {
    std::string out;
    for (char c : typed) {
        if (c == '-' || c == ' ' || c == '\t') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Runs after upper-casing, so a typed lower-case o or l is mapped too.
        if (c == 'O') c = '0';
        if (c == 'I' || c == 'L') c = '1';
        out.push_back(c);
    }
    return out;
}

// Only ASCII letters fold; other bytes, multi-byte UTF-8 included, stay as they are.
std::string emailKey(std::string_view email) {
    std::string out(email);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace vls
