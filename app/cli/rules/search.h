// The desktop page's search, for the terminal: the same words, the same
// matching and the same ranking, so `vl find` lists what the page's sidebar
// would show for the same text. Also the close names that a failed lookup
// suggests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vault/records.h"

namespace vl::cli {

// The entries (in the given order, normally the listing's order by name)
// whose name, username and website together contain every word of `text`,
// compared in lower case. Entries whose name begins with the first word come
// first, then those whose name contains it elsewhere, then the rest; the sort
// is stable. Text of white space only gives every entry. Notes and passwords
// are never searched.
std::vector<const Entry*> search(const std::vector<Entry>& entries, std::string_view text);

// Up to `max` names of `entries` that are close to `query`: first what the
// search above finds for it, then names within a small edit distance of it
// (ignoring case), nearest first. Empty names and repeats are left out.
std::vector<std::string> closeNames(const std::vector<Entry>& entries, std::string_view query,
                                    std::size_t max = 3);

}  // namespace vl::cli
