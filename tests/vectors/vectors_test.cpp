// Known-answer tests from the published vectors in data/, plus the rule that
// any flipped byte of ciphertext, nonce or associated data is refused.
#include <gtest/gtest.h>

#include "argon2_cores.h"
#include "vault/argon2.h"
#include "vault/crypto.h"
#include "vec_file.h"

namespace vl {
namespace {

using test::readVecFile;

std::string path(const char* name) {
    return std::string(VL_VECTORS_DIR) + "/" + name;
}

std::string asText(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

TEST(Vectors, XChaCha20Poly1305) {
    auto cases = readVecFile(path("xchacha20poly1305.vec"));
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Key key(c.hex("key"));
        Bytes nonce = c.hex("nonce"), pt = c.hex("plaintext"), ad = c.hex("ad");
        Bytes want = nonce;
        for (auto part : {c.hex("ciphertext"), c.hex("tag")})
            want.insert(want.end(), part.begin(), part.end());

        Bytes blob = sealNonce(key, nonce, pt, asText(ad));
        EXPECT_EQ(blob, want);
        auto opened = open(key.bytes(), blob, asText(ad));
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(opened->view(), asText(pt));

        // Every flipped byte of the blob (nonce, ciphertext, tag) and of the
        // associated data is refused with the one shared error.
        for (std::size_t i = 0; i < blob.size(); ++i) {
            Bytes bad = blob;
            bad[i] ^= 0x01;
            auto r = open(key.bytes(), bad, asText(ad));
            ASSERT_FALSE(r.ok()) << "byte " << i;
            EXPECT_EQ(r.error().text, kDecryptionFailed);
        }
        for (std::size_t i = 0; i < ad.size(); ++i) {
            Bytes badAd = ad;
            badAd[i] ^= 0x80;
            auto r = open(key.bytes(), blob, asText(badAd));
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text, kDecryptionFailed);
        }
    }
}

// RFC 9106's vector and vectors below 8 KiB per lane (from the reference in
// make_argon2id_vectors.py), on every compression core this CPU runs.
TEST(Vectors, Argon2idFullAPI) {
    auto cases = readVecFile(path("argon2id.vec"));
    ASSERT_FALSE(cases.empty());
    for (Argon2Core core : test::runnableCores()) {
        test::ForcedCore forced(core);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + " on " + test::coreName(core));
            auto num = [&](const char* k) {
                return static_cast<std::uint32_t>(std::stoul(c.fields.at(k)));
            };
            auto tag = argon2id(c.hex("password"), c.hex("salt"), c.hex("secret"), c.hex("ad"),
                                num("time"), num("memkib"), num("lanes"));
            ASSERT_TRUE(tag.ok()) << tag.error().text;
            Bytes got(tag->bytes().begin(), tag->bytes().end());
            EXPECT_EQ(got, c.hex("tag"));
        }
    }
}

// Derive's keys as another client computes them, memory below 8 KiB per lane
// included: such a vault must open here.
TEST(Vectors, DeriveKeys) {
    auto cases = readVecFile(path("derive.vec"));
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KDF k;
        k.Salt = c.hex("salt");
        k.Time = static_cast<std::uint32_t>(std::stoul(c.fields.at("time")));
        k.MemKiB = static_cast<std::uint32_t>(std::stoul(c.fields.at("memkib")));
        k.Threads = std::stoll(c.fields.at("threads"));
        auto keys = Derive(asText(c.hex("password")), k);
        ASSERT_TRUE(keys.ok()) << keys.error().text;
        EXPECT_EQ(Bytes(keys->enc.bytes().begin(), keys->enc.bytes().end()), c.hex("enc"));
        EXPECT_EQ(Bytes(keys->auth.bytes().begin(), keys->auth.bytes().end()), c.hex("auth"));
    }
}

TEST(Vectors, HKDFSHA256) {
    auto cases = readVecFile(path("hkdf_sha256.vec"));
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Key k = hk(c.hex("ikm"), asText(c.hex("info")));
        Bytes got(k.bytes().begin(), k.bytes().end());
        EXPECT_EQ(got, c.hex("okm"));
    }
}

}  // namespace
}  // namespace vl
