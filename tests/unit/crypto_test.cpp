// Key derivation and sealing: the rules beyond the published vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "test_vault.h"
#include "vault/crypto.h"
#include "vault/generate.h"

namespace vl {
namespace {

// Copies and sorts the characters, so the alphabet can be compared with the ordered contents of a
// std::set.
std::string sorted(std::string_view s) {
    std::string out(s);
    std::sort(out.begin(), out.end());
    return out;
}

// Draws 32 fresh random bytes on each call, so two calls give different keys.
Key testKey() {
    Bytes raw(32);
    randomBytes(raw);
    return Key(raw);
}

TEST(Seal, TwoSealsDifferAndBothOpen) {
    Key k = testKey();
    // The same key, plaintext and context still give different blobs, so each seal brings its own
    // randomness.
    Bytes a = seal(k, asBytes("secret"), "ad"), b = seal(k, asBytes("secret"), "ad");
    EXPECT_NE(a, b);
    // A blob is the plaintext length plus 40 bytes: 6 + 40 = 46 for "secret".
    EXPECT_EQ(a.size(), 6u + 40u);
    for (const Bytes& blob : {a, b}) {
        auto r = open(k.bytes(), blob, "ad");
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->view(), "secret");
    }
}

TEST(Seal, ShortBlobsFailWithTheSharedError) {
    Key k = testKey();
    Bytes empty = seal(k, {}, "x");
    // Sealing nothing gives just the 40 bytes of overhead, and that blob still opens to an empty
    // result.
    ASSERT_EQ(empty.size(), 40u);
    auto r = open(k.bytes(), empty, "x");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->empty());
    // Every length below the 40-byte minimum fails with the same text that a wrong key gives.
    for (std::size_t n : {0u, 23u, 24u, 39u}) {
        auto bad = open(k.bytes(), Bytes(empty.begin(), empty.begin() + static_cast<long>(n)), "x");
        ASSERT_FALSE(bad.ok()) << n;
        EXPECT_EQ(bad.error().text, kDecryptionFailed);
    }
    // A 31-byte key is refused.
    EXPECT_FALSE(open(Bytes(31), empty, "x").ok());
}

TEST(Seal, WrongKeyOrContextFails) {
    Key k = testKey();
    Bytes blob = seal(k, asBytes("item"), "vl1|abc|1");
    // The context is bound into the blob: changing one character of it, or leaving it empty, fails
    // just like a wrong key.
    for (auto ad : {"vl1|abc|2", "vl1|abd|1", ""}) {
        auto r = open(k.bytes(), blob, ad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text, kDecryptionFailed);
    }
    EXPECT_FALSE(open(testKey().bytes(), blob, "vl1|abc|1").ok());
}

TEST(Derive, IsDeterministicAndSeparatesKeys) {
    KDF kdf = test::fastKDF();
    // "pw " differs from "pw" only by a trailing space.
    auto a = Derive("pw", kdf), b = Derive("pw", kdf), c = Derive("pw ", kdf);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_EQ(a->enc, b->enc);
    EXPECT_EQ(a->auth, b->auth);
    // One derivation yields two separate keys, enc and auth.
    EXPECT_FALSE(a->enc == a->auth);
    EXPECT_FALSE(a->enc == c->enc);  // no trimming
    EXPECT_TRUE(Derive("", kdf).ok());
}

// 260 = 256 + 4, so its low eight bits give 4 lanes, and both settings derive identical keys.
TEST(Derive, OnlyTheLowEightBitsOfThreadsCount) {
    KDF four = test::fastKDF();
    four.Threads = 4;
    four.MemKiB = 64;
    KDF wide = four;
    wide.Threads = 260;
    auto a = Derive("pw", four), b = Derive("pw", wide);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->enc, b->enc);
    EXPECT_EQ(a->auth, b->auth);
}

// 256 has zero low eight bits, hence zero lanes. The work budget is 4194304 × 4 = 16777216 KiB
// passes, so at the maximum memory any pass count above 4 is refused, and five already exceeds it.
TEST(Derive, RefusesImpossibleParametersBeforeAllocating) {
    // The exact texts: libargon2's own refusals also start "key derivation: ",
    // so only the whole text shows that our check ran first.
    struct Case {
        const char* what;
        std::uint32_t time, mem;
        std::int64_t threads;
        std::size_t saltLen;
        std::string error;
    } cases[] = {
        {"time 0", 0, 64, 1, 16, "key derivation: time (passes) must be at least 1"},
        {"lanes 0", 1, 64, 0, 16, "key derivation: lanes (threads) must be at least 1"},
        {"lanes 0 in the low bits", 1, 64, 256, 16,
         "key derivation: lanes (threads) must be at least 1"},
        {"memory beyond the bound", 1, kMaxMemKiB + 1, 1, 16,
         "key derivation: memory of 4194305 KiB exceeds the limit of 4194304 KiB"},
        {"absurd memory", 1, 0xFFFFFFFFu, 1, 16,
         "key derivation: memory of 4294967295 KiB exceeds the limit of 4194304 KiB"},
        {"absurd passes", kMaxTime + 1, 64, 1, 16,
         "key derivation: 1001 passes exceed the limit of 1000"},
        // Each factor within its bound, their product far beyond: hours of work.
        {"4 GiB times 1000 passes", kMaxTime, kMaxMemKiB, 4, 16,
         "key derivation: 4194304 KiB times 1000 passes exceed the limit of 16777216 KiB "
         "passes"},
        {"just over the work budget", 5, kMaxMemKiB, 4, 16,
         "key derivation: 4194304 KiB times 5 passes exceed the limit of 16777216 KiB passes"},
        {"short salt", 1, 64, 1, 4, "key derivation: salt shorter than 8 bytes"},
    };
    // Each case uses a fresh KDF whose salt is c.saltLen bytes of value 7, so only the named
    // parameter is out of range.
    for (const auto& c : cases) {
        KDF k;
        k.Salt.assign(c.saltLen, 7);
        k.Time = c.time;
        k.MemKiB = c.mem;
        k.Threads = c.threads;
        auto r = Derive("pw", k);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().text, c.error) << c.what;
    }
}

// With 4 lanes the floor is 4 × 8 = 32 KiB, so 1 KiB is raised to that.
TEST(Derive, SmallMemoryIsRaisedToEightKiBPerLane) {
    KDF k = test::fastKDF();
    k.Threads = 4;
    k.MemKiB = 1;  // below 8 x lanes: rounded up rather than refused
    EXPECT_TRUE(Derive("pw", k).ok());
}

TEST(Random, RandomBelowDrawsEveryValueAboutEqually) {
    std::uint32_t seen[8] = {};
    // 8000 draws over 8 values average 1000 each, so a count under 700 points to a bias.
    for (int i = 0; i < 8000; ++i) ++seen[randomBelow(8)];
    for (auto n : seen) EXPECT_GT(n, 700u);  // far from the 1000 mean only if broken
}

TEST(Generate, DrawsEveryLookAlikeFreeCharacterAndNothingElse) {
    // The alphabet leaves out l, I, O, 0 and 1, which are easily mistaken for one another.
    EXPECT_EQ(kPasswordAlphabet.find_first_of("lIO01"), std::string_view::npos);
    // 20,000 draws miss one of 69 characters with a chance below 1e-120.
    SecretString pw = generatePassword(20000);
    ASSERT_EQ(pw.size(), 20000u);
    std::set<char> seen(pw.view().begin(), pw.view().end());
    // The sorted set of drawn characters must equal the sorted alphabet: each character appears,
    // and nothing outside the alphabet does.
    EXPECT_EQ(std::string(seen.begin(), seen.end()), sorted(kPasswordAlphabet));
    // Zero and negative lengths both give an empty password rather than an error.
    EXPECT_EQ(generatePassword(0), "");
    EXPECT_EQ(generatePassword(-3), "");
}

}  // namespace
}  // namespace vl
