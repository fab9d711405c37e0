#include "freed_memory.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace vl::desktop {

namespace {

constexpr std::string_view kTunables = "glibc.malloc.perturb=90:glibc.malloc.tcache_count=0";

std::string tunables() {
    const char* t = std::getenv("GLIBC_TUNABLES");
    return t != nullptr ? t : "";
}

}  // namespace

void addFreedMemorySettings() {
    const std::string before = tunables();
    const std::string set = (before.empty() ? "" : before + ":") + std::string(kTunables);
    setenv("GLIBC_TUNABLES", set.c_str(), 1);
    setenv("Malloc", "1", 1);
}

bool takeFreedMemorySettings() {
    std::string t = tunables();
    const char* system = std::getenv("Malloc");
    const bool started = std::string_view(t).ends_with(kTunables) && system != nullptr &&
                         std::strcmp(system, "1") == 0;
    if (std::string_view(t).ends_with(kTunables)) {
        t.resize(t.size() - kTunables.size());
        if (!t.empty()) t.pop_back();  // the ':' before ours
    }
    if (t.empty()) {
        unsetenv("GLIBC_TUNABLES");
    } else {
        setenv("GLIBC_TUNABLES", t.c_str(), 1);
    }
    unsetenv("Malloc");
    return started;
}

}  // namespace vl::desktop
