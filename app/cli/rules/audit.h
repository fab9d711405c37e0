// What `vl audit` finds in a vault: for every live entry, the problems a
// user can act on. A pure function of the opened revisions and a clock, so
// tests pass their own time.
#pragma once

#include <string>
#include <vector>

#include "vault/records.h"

namespace vl::cli {

struct Finding {
    std::string id, name;  // the live entry's id and name
    std::string kind;      // "shared", "reused", "weak", "old" or "empty"
    std::string text;      // one line for people, e.g. password also used by "Bank"
};

struct AuditReport {
    std::size_t checked = 0;        // live entries looked at
    std::vector<Finding> findings;  // by entry (in `live` order), then by kind in the order above
};

// Seconds after which an unchanged password counts as old (365 days).
inline constexpr std::int64_t kOldAfterSeconds = 365 * 24 * 3600;

// `live`: the live entries (the vault's listing). `revisions`: every opened
// revision of every entry, tombstones included, in any order.
// - shared: the password equals another live entry's current password;
// - reused: it equals a password that some entry (this one too) held in a
//   revision and later replaced, a deletion included: a retired password;
// - weak: strength() rates it "Weak";
// - old: it has not changed for more than kOldAfterSeconds before `now`;
// - empty: there is no password (and then no other finding).
AuditReport audit(const std::vector<Entry>& live, const std::vector<Entry>& revisions, Time now);

}  // namespace vl::cli
