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
    if (kdf.Salt.size() < ARGON2_MIN_SALT_LENGTH)
        return err("key derivation: salt shorter than 8 bytes");

    Key master;
    // libargon2 takes non-const buffers; give it a private copy of the password.
    SecretString pwd(password);
    std::vector<std::uint8_t> salt(kdf.Salt);
    argon2_context ctx{};
    ctx.out = master.data();
    ctx.outlen = Key::kSize;
    ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(pwd.data()));
    ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
    ctx.salt = salt.data();
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.t_cost = kdf.Time;
    // RFC 9106: at least 8 KiB per lane; libargon2 then rounds down to a
    // multiple of 4 KiB per lane.
    ctx.m_cost = std::max(kdf.MemKiB, 8 * lanes);
    ctx.lanes = lanes;
    ctx.threads = workerThreads(lanes);
    ctx.version = ARGON2_VERSION_13;
    ctx.allocate_cbk = mapWorkArea;
    ctx.free_cbk = unmapWorkArea;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK) {
        std::string why = argon2_error_message(rc);
        if (!why.empty())
            why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        return err("key derivation: " + why);
    }
    master.markSet();
    DerivedKeys keys{hk(master.bytes(), "vl-enc-v1"), hk(master.bytes(), "vl-auth-v1")};
    return keys;
}

}  // namespace vl
