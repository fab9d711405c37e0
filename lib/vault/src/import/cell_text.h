// Text helpers for CSV cells: Unicode-aware trimming and lower-casing, and a
// UTF-8 check. Invalid bytes are never white space and are kept as they are.
#pragma once

#include <string>
#include <string_view>

namespace vl::csv {

// `s` without Unicode white space (the White_Space property) at either end.
std::string_view trimSpace(std::string_view s);

// `s` with every code point mapped to lower case (simple case mapping).
std::string lowerCase(std::string_view s);

bool validUTF8(std::string_view s);

}  // namespace vl::csv
