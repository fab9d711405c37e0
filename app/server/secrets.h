// The secrets the server hands out or checks, and how they are kept: only
// SHA-256 digests reach the database, and digests are compared in constant
// time.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "storage.h"

namespace vls {

// Domain-separated digests, so a token can never pass as an auth key or code.
Digest authDigest(std::span<const std::uint8_t> authKey);
Digest tokenDigest(std::string_view token);
Digest codeDigest(std::string_view code);  // of the normalised code

bool sameDigest(const Digest& a, const Digest& b);  // constant time

// A bearer token: 256 random bits as 64 lower-case hexadecimal characters.
std::string newToken();

// A registration code: 100 random bits as 20 Crockford Base32 characters in
// four groups of five, e.g. "K7Q2M-8XWPD-3RT9F-HC4NB".
std::string newCode();
// Reads a typed code leniently: blanks and hyphens dropped, letters upper
// case, O read as 0 and I or L as 1.
std::string normaliseCode(std::string_view typed);

// The account key of an e-mail: ASCII letters folded to lower case.
std::string emailKey(std::string_view email);

}  // namespace vls
