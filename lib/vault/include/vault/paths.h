// Where the vault lives, and the lexical path handling behind it.
//
// All functions are pure or read only the environment; thread-safe as long
// as nobody changes the environment meanwhile.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vl {

// VL_VAULT when set and not empty, used unchanged; else the home directory
// joined with ".config", "vestrel" and "vault.json" and cleaned. Without a
// home directory (HOME unset or empty) the path is the relative
// ".config/vestrel/vault.json": that is no error.
std::string vaultPath();
// The same rule for given values; nullptr stands for an unset variable.
std::string vaultPath(const char* vlVault, const char* home);

// The shortest lexically equal path: repeated separators, "." elements and
// ".." after a named element removed; ".." at the root dropped; "." for an
// empty result. A trailing separator goes.
std::string cleanPath(std::string_view p);

// Joins the non-empty elements with "/" and cleans the result; empty when
// every element is empty.
std::string joinPath(std::initializer_list<std::string_view> elements);

}  // namespace vl
