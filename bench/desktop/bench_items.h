// The login both desktop benchmarks fill their 10,000-entry vaults with.
#pragma once

#include <cstdio>
#include <string>

#include "vault/records.h"

namespace vl::bench {

inline Item benchItem(int i) {
    Item item;
    char name[32];
    std::snprintf(name, sizeof name, "Site %05d", i);
    item.Name = name;
    item.Username = "user" + std::to_string(i) + "@example.com";
    item.Password = "Xk2#pQ9!vR7$mN4&wL8^" + std::to_string(i);
    item.URL = "https://site" + std::to_string(i) + ".example.com/login";
    item.Notes = "Security questions: first pet, street. Account " + std::to_string(i);
    return item;
}

}  // namespace vl::bench
