/*
 * Puts the C library's allocator settings into the environment for a program about to be executed,
 * and takes them out again afterwards. addFreedMemorySettings appends kTunables after any existing
 * GLIBC_TUNABLES value and sets Malloc=1. takeFreedMemorySettings recognises the settings only as
 * the value's suffix, strips it, and reports whether both variables were present.
 * startWithFreedMemorySettings wraps execv between the two, so the environment is restored if the
 * exec fails.
 */
#include "freed_memory.h"

#include <unistd.h>

#include <cerrno>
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
    // Existing "a=1" becomes "a=1:" followed by kTunables; an unset or empty variable gets
    // kTunables alone.
    const std::string set = (before.empty() ? "" : before + ":") + std::string(kTunables);
    setenv("GLIBC_TUNABLES", set.c_str(), 1);
    setenv("Malloc", "1", 1);
}

bool takeFreedMemorySettings() {
    std::string t = tunables();
    // Only a trailing match counts, so anything appended after ours leaves the value unrecognised
    // and untouched.
    const bool ours = std::string_view(t).ends_with(kTunables);
    const char* system = std::getenv("Malloc");
    const bool started = ours && system != nullptr && std::strcmp(system, "1") == 0;
    if (ours) {
        t.resize(t.size() - kTunables.size());
        if (!t.empty()) t.pop_back();  // the ':' before ours
    }
    // Unset rather than left empty when only our settings were there.
    if (t.empty()) {
        unsetenv("GLIBC_TUNABLES");
    } else {
        setenv("GLIBC_TUNABLES", t.c_str(), 1);
    }
    // Malloc is always removed, even when the tunables were not ours.
    unsetenv("Malloc");
    return started;
}

std::string thisProgram() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    // readlink adds no terminating NUL; a result that fills the whole buffer may be truncated, so
    // it also yields "".
    return n > 0 && static_cast<std::size_t>(n) < sizeof self
               ? std::string(self, static_cast<std::size_t>(n))
               : std::string();
}

void startWithFreedMemorySettings(const std::string& program, char** argv) {
    addFreedMemorySettings();
    execv(program.c_str(), argv);
    // The unsetenv and setenv calls in takeFreedMemorySettings may change errno.
    const int why = errno;  // for the caller's message
    takeFreedMemorySettings();
    errno = why;
}

}  // namespace vl::desktop
