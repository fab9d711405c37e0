// Text helpers shared by the library's messages and lookups.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vl {

// A text in double quotes with backslash escapes for quotes, backslashes and
// unprintable characters (\n, \t, \x00, \u00a0, ...); printable non-ASCII
// stays as it is. Invalid UTF-8 bytes show as \xNN.
std::string quote(std::string_view s);
// A list of texts: quoted items in square brackets separated by single blanks.
std::string quoteList(const std::vector<std::string>& items);

// Equality under Unicode simple case folding; no trimming or normalisation.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace vl
