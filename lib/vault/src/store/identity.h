// A revision's identity (entry id, revision number) as a hash-map key; the
// id is viewed, so the list it points into must not move while it is used.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace vl::store {

struct Identity {
    std::string_view id;
    std::int64_t n;
    bool operator==(const Identity&) const = default;
};
struct IdentityHash {
    std::size_t operator()(const Identity& k) const {
        return std::hash<std::string_view>{}(k.id) * 31 + std::hash<std::int64_t>{}(k.n);
    }
};

}  // namespace vl::store
