#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "vault/crypto.h"

namespace vl {
namespace {

// sodium_init must succeed before the random source is trusted; if it cannot,
// no operation may continue with weak randomness.
void ensureSodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) {
            std::fputs("fatal: the secure random source is unavailable\n", stderr);
            std::abort();
        }
    });
}

}  // namespace

void randomBytes(std::span<std::uint8_t> buf) {
    ensureSodium();
    // randombytes_buf aborts internally if the kernel source fails.
    randombytes_buf(buf.data(), buf.size());
}

std::uint32_t randomBelow(std::uint32_t upper) {
    ensureSodium();
    return randombytes_uniform(upper);  // rejection sampling: no modulo bias
}

}  // namespace vl
