// Random passwords from a 69-character alphabet without look-alikes
// (no l, I, O, 0, 1), each position an unbiased draw from the secure source.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vault/secret.h"

namespace vl {

inline constexpr std::string_view kPasswordAlphabet =
    "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*-_=+";

// A negative length gives the empty text.
SecretString generatePassword(std::int64_t length);

}  // namespace vl
