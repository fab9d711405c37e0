// Lexical path handling for the vault path.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vl::desktop {

// The shortest lexically equal path: repeated separators, "." elements and
// ".." after a named element removed; ".." at the root dropped; "." for an
// empty result. A trailing separator goes.
std::string cleanPath(std::string_view p);

// Joins the non-empty elements with "/" and cleans the result; empty when
// every element is empty.
std::string joinPath(std::initializer_list<std::string_view> elements);

}  // namespace vl::desktop
