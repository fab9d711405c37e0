// Text helpers shared by the library's messages and lookups.
#pragma once

#include <cstddef>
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

// A text from outside, such as a server's error body, made fit for a
// one-line message: every run of white space and control characters (C0,
// DEL, C1, line and paragraph separators) becomes one blank, invalid UTF-8
// becomes U+FFFD, and a text longer than kMaxForeignText bytes is cut at a
// character boundary and ends in "...".
inline constexpr std::size_t kMaxForeignText = 200;
std::string cleanForeignText(std::string_view s);

// An address as messages show it: a user name or password in it
// ("https://user:pass@host/") is replaced by "***" ("https://***@host/").
std::string redactAddress(std::string_view url);

// Equality under Unicode simple case folding; no trimming or normalisation.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace vl
