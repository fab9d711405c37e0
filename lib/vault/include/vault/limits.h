// Bounds that the vault library and the synchronisation server share, so that
// nothing the library stores is refused by the server later.
#pragma once

#include <cstddef>

namespace vl {

// The largest sealed revision (24-byte nonce, ciphertext, 16-byte tag) that a
// vault takes and the server accepts: an item whose plaintext JSON exceeds
// kMaxBlobBytes - 40 bytes is refused by Vault::Put.
inline constexpr std::size_t kMaxBlobBytes = std::size_t{1} << 20;

}  // namespace vl
