// A byte string: salts, wrapped keys, sealed blobs. Not for secrets in the
// clear (those live in the wiping types of secret.h).
#pragma once

#include <cstdint>
#include <vector>

namespace vl {

using Bytes = std::vector<std::uint8_t>;

}  // namespace vl
