#include <argon2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

#include "vault/crypto.h"

namespace vl {
namespace {

// Argon2's 64 MiB work area: a fresh anonymous mapping, asked for huge pages
// because first-touch faults on 4 KiB pages cost more than the hashing on
// small machines. libargon2 wipes the area before handing it back.
int mapWorkArea(std::uint8_t** memory, std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
    madvise(p, bytes, MADV_HUGEPAGE);
    *memory = static_cast<std::uint8_t*>(p);
    return ARGON2_OK;
}

void unmapWorkArea(std::uint8_t* memory, std::size_t bytes) {
    munmap(memory, bytes);
}

std::uint32_t workerThreads(std::uint32_t lanes) {
    // More threads than cores only adds switching.
    std::uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(lanes, cores);
}

}  // namespace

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
    const std::uint32_t lanes = static_cast<std::uint32_t>(kdf.Threads) & 0xff;
    if (kdf.Time == 0) return err("key derivation: time (passes) must be at least 1");
    if (kdf.Time > kMaxTime)
        return err("key derivation: " + std::to_string(kdf.Time) + " passes exceed the limit of " +
                   std::to_string(kMaxTime));
    if (lanes == 0) return err("key derivation: lanes (threads) must be at least 1");
    if (kdf.MemKiB > kMaxMemKiB)
        return err("key derivation: memory of " + std::to_string(kdf.MemKiB) +
                   " KiB exceeds the limit of " + std::to_string(kMaxMemKiB) + " KiB");
    if (std::uint64_t work = std::uint64_t{kdf.MemKiB} * kdf.Time; work > kMaxWorkKiB)
        return err("key derivation: " + std::to_string(kdf.MemKiB) + " KiB times " +
                   std::to_string(kdf.Time) + " passes exceed the limit of " +
                   std::to_string(kMaxWorkKiB) + " KiB passes");
    if (kdf.Salt.size() < ARGON2_MIN_SALT_LENGTH)
        return err("key derivation: salt shorter than 8 bytes");

    // RFC 9106: at least 8 KiB per lane; libargon2 then rounds down to a
    // multiple of 4 KiB per lane.
    auto master = argon2id(asBytes(password), kdf.Salt, {}, {}, kdf.Time,
                           std::max(kdf.MemKiB, 8 * lanes), lanes);
    if (!master.ok()) return master.error();
    DerivedKeys keys{hk(master->bytes(), "vl-enc-v1"), hk(master->bytes(), "vl-auth-v1")};
    return keys;
}

Result<Key> argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                     std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ad,
                     std::uint32_t passes, std::uint32_t memKiB, std::uint32_t lanes) {
    // libargon2 takes non-const buffers; give it private copies.
    SecretString pwd(
        std::string_view(reinterpret_cast<const char*>(password.data()), password.size()));
    SecretString sec(std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
    std::vector<std::uint8_t> saltCopy(salt.begin(), salt.end()), adCopy(ad.begin(), ad.end());
    argon2_context ctx{};
    ctx.outlen = Key::kSize;
    ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(pwd.data()));
    ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
    ctx.salt = saltCopy.data();
    ctx.saltlen = static_cast<std::uint32_t>(saltCopy.size());
    ctx.secret =
        sec.empty() ? nullptr : reinterpret_cast<std::uint8_t*>(const_cast<char*>(sec.data()));
    ctx.secretlen = static_cast<std::uint32_t>(sec.size());
    ctx.ad = adCopy.empty() ? nullptr : adCopy.data();
    ctx.adlen = static_cast<std::uint32_t>(adCopy.size());
    ctx.t_cost = passes;
    ctx.m_cost = memKiB;
    ctx.lanes = lanes;
    ctx.threads = workerThreads(lanes);
    ctx.version = ARGON2_VERSION_13;
    ctx.allocate_cbk = mapWorkArea;
    ctx.free_cbk = unmapWorkArea;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    int rc = ARGON2_OK;
    // The tag is written straight into the key's own storage.
    Key master = Key::make([&](std::span<std::uint8_t, Key::kSize> out) {
        ctx.out = out.data();
        rc = argon2_ctx(&ctx, Argon2_id);
        return rc == ARGON2_OK;
    });
    if (rc != ARGON2_OK) {
        std::string why = argon2_error_message(rc);
        if (!why.empty())
            why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        return err("key derivation: " + why);
    }
    return master;
}

}  // namespace vl
