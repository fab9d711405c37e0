// Our Argon2id against Debian's libargon2 on a table of random parameters,
// on every compression core this CPU runs; and its refusals.
#include <argon2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "argon2_cores.h"
#include "vault/argon2.h"
#include "vault/bytes.h"

namespace vl {
namespace {

struct Params {
    Bytes password, salt, secret, ad;
    std::uint32_t passes, memKiB, lanes;
    std::size_t tagLen;
};

std::string describe(const Params& p) {
    return "t=" + std::to_string(p.passes) + " m=" + std::to_string(p.memKiB) +
           " p=" + std::to_string(p.lanes) + " tag=" + std::to_string(p.tagLen) +
           " pwd=" + std::to_string(p.password.size()) + " salt=" + std::to_string(p.salt.size()) +
           " secret=" + std::to_string(p.secret.size()) + " ad=" + std::to_string(p.ad.size());
}

Bytes libargon2(const Params& p) {
    Bytes out(p.tagLen), pwd = p.password, salt = p.salt, secret = p.secret, ad = p.ad;
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    ctx.pwd = pwd.empty() ? nullptr : pwd.data();
    ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
    ctx.salt = salt.data();
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.secret = secret.empty() ? nullptr : secret.data();
    ctx.secretlen = static_cast<std::uint32_t>(secret.size());
    ctx.ad = ad.empty() ? nullptr : ad.data();
    ctx.adlen = static_cast<std::uint32_t>(ad.size());
    ctx.t_cost = p.passes;
    ctx.m_cost = p.memKiB;
    ctx.lanes = p.lanes;
    ctx.threads = p.lanes;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    int rc = argon2_ctx(&ctx, Argon2_id);
    EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
    return out;
}

Bytes ours(const Params& p) {
    Bytes out(p.tagLen);
    auto r = argon2idInto(out, p.password, p.salt, p.secret, p.ad, p.passes, p.memKiB, p.lanes);
    EXPECT_TRUE(r.ok()) << r.error().text;
    return out;
}

// Fixed cases at the edges, then random ones from a fixed seed (libargon2
// needs at least 8 KiB per lane).
std::vector<Params> table() {
    std::mt19937_64 rng(20261215);
    auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    auto bytes = [&](std::size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        return b;
    };
    std::vector<Params> out;
    auto add = [&](std::uint32_t t, std::uint32_t m, std::uint32_t p, std::size_t tag) {
        out.push_back({bytes(pick(0, 80)), bytes(pick(8, 48)), bytes(pick(0, 1) ? pick(1, 32) : 0),
                       bytes(pick(0, 1) ? pick(1, 40) : 0), t, m, p, tag});
    };
    add(1, 8, 1, 32);      // the least memory, one pass
    add(2, 8 * 8, 8, 32);  // more lanes than cores
    add(1, 2048, 1, 32);   // segments longer than one block of addresses
    add(3, 1030, 2, 32);   // not a multiple of 4 KiB per lane
    add(2, 64, 4, 4);      // the shortest tag
    add(1, 64, 4, 64);     // the longest tag of one hash
    add(1, 64, 4, 65);     // the shortest chained tag
    add(1, 64, 4, 1024);   // a whole block
    for (int i = 0; i < 24; ++i) {
        std::uint32_t p = pick(1, 6);
        add(pick(1, 4), pick(8 * p, 1200), p, pick(0, 2) == 0 ? pick(4, 300) : 32);
    }
    return out;
}

TEST(Argon2id, MatchesLibargon2OnEveryCore) {
    const auto cases = table();
    const auto cores = test::runnableCores();
    for (const Params& p : cases) {
        SCOPED_TRACE(describe(p));
        Bytes want = libargon2(p);
        for (Argon2Core core : cores) {
            SCOPED_TRACE(test::coreName(core));
            test::ForcedCore forced(core);
            EXPECT_EQ(ours(p), want);
        }
    }
}

TEST(Argon2id, TheBestCoreIsTheWidestThisCpuRuns) {
    auto cores = test::runnableCores();
    ASSERT_FALSE(cores.empty());
    EXPECT_EQ(argon2Core(), cores.back());
    {
        test::ForcedCore forced(Argon2Core::Portable);
        ASSERT_TRUE(forced.ok());
        EXPECT_EQ(argon2Core(), Argon2Core::Portable);
    }
    EXPECT_EQ(argon2Core(), cores.back());
#if defined(__x86_64__)
    // SSE2 is part of x86-64, so the SSE2 core is tested everywhere, and each
    // wider core wherever the CPU has it.
    EXPECT_NE(std::find(cores.begin(), cores.end(), Argon2Core::Sse2), cores.end());
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_NE(std::find(cores.begin(), cores.end(), Argon2Core::Avx2), cores.end());
    }
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
        EXPECT_NE(std::find(cores.begin(), cores.end(), Argon2Core::Avx512), cores.end());
    }
#endif
}

TEST(Argon2id, RefusesWhatTheAlgorithmCannotTakeAndWipesTheOutput) {
    const Bytes salt(16, 2), shortSalt(7, 2), pwd(8, 1);
    struct Case {
        const char* what;
        std::size_t tagLen;
        const Bytes& salt;
        std::uint32_t passes, lanes;
        std::string error;
    } cases[] = {
        {"tag of 3 bytes", 3, salt, 1, 1, "key derivation: output is too short"},
        {"salt of 7 bytes", 32, shortSalt, 1, 1, "key derivation: salt is too short"},
        {"no pass", 32, salt, 0, 1, "key derivation: time cost is too small"},
        {"no lane", 32, salt, 1, 0, "key derivation: not enough lanes"},
        {"2^24 lanes", 32, salt, 1, 1u << 24, "key derivation: too many lanes"},
    };
    for (const auto& c : cases) {
        Bytes out(c.tagLen, 0xAA);
        auto r = argon2idInto(out, pwd, c.salt, {}, {}, c.passes, 64, c.lanes);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().text, c.error) << c.what;
        EXPECT_EQ(out, Bytes(c.tagLen, 0)) << c.what;
    }
}

}  // namespace
}  // namespace vl
