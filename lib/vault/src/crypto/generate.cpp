/*
 * Builds a password of the given length by drawing each character uniformly from a 69-character
 * alphabet; a length of zero or less gives an empty result.
 */
#include "vault/generate.h"

#include "vault/crypto.h"

namespace vl {

static_assert(kPasswordAlphabet.size() == 69);

SecretString generatePassword(std::int64_t length) {
    SecretString out;
    if (length <= 0) return out;
    out.resize(static_cast<std::size_t>(length));
    for (char& c : out)
        c = kPasswordAlphabet[randomBelow(static_cast<std::uint32_t>(kPasswordAlphabet.size()))];
    return out;
}

}  // namespace vl
