// The allocator settings the launcher hands to the window: the window must
// know it got them, and the user's own settings must reach WebKit's
// processes as they were.
#include "freed_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using vl::desktop::addFreedMemorySettings;
using vl::desktop::takeFreedMemorySettings;

// Gives nullopt for an unset variable, so an empty value and a missing one compare differently.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

void setOrUnset(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

// Puts the test process's own environment back after each case.
class FreedMemorySettings : public ::testing::Test {
  protected:
    void TearDown() override {
        setOrUnset("GLIBC_TUNABLES", tunables_);
        setOrUnset("Malloc", malloc_);
    }

  private:
    // These run when each case's fixture is built, before the case changes anything. TearDown then
    // restores the process's own values, and unsets whatever was unset.
    std::optional<std::string> tunables_ = env("GLIBC_TUNABLES");
    std::optional<std::string> malloc_ = env("Malloc");
};

// What addFreedMemorySettings is expected to hand over; a user's own GLIBC_TUNABLES comes first,
// joined to these with ':'.
constexpr const char* kOurs = "glibc.malloc.perturb=90:glibc.malloc.tcache_count=0";

TEST_F(FreedMemorySettings, HandedOverAndTakenOutLeavingTheUsersOwn) {
    struct Case {
        const char* name;
        std::optional<std::string> userTunables;
        std::string handedOver;
    };
    const Case cases[] = {
        {"no tunables of the user's", std::nullopt, kOurs},
        {"the user's tunables", "glibc.malloc.check=3",
         std::string("glibc.malloc.check=3:") + kOurs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setOrUnset("GLIBC_TUNABLES", c.userTunables);
        // Malloc is cleared first so the case shows addFreedMemorySettings sets it to "1" itself.
        unsetenv("Malloc");
        addFreedMemorySettings();
        EXPECT_EQ(env("GLIBC_TUNABLES"), c.handedOver);
        EXPECT_EQ(env("Malloc"), "1");
        // Taking the settings reports success and strips ours back out, leaving the user's
        // tunables exactly as given, or unset when there were none.
        EXPECT_TRUE(takeFreedMemorySettings());
        EXPECT_EQ(env("GLIBC_TUNABLES"), c.userTunables);
        EXPECT_EQ(env("Malloc"), std::nullopt);
    }
}

TEST_F(FreedMemorySettings, StartedWithoutThemIsToldSo) {
    struct Case {
        const char* name;
        std::optional<std::string> tunables, malloc;
        std::optional<std::string> tunablesAfter;
    };
    // Each case lacks one or both halves of the hand-over. The call must report false, still
    // remove Malloc and any tunables of ours, and keep the user's own.
    const Case cases[] = {
        {"nothing set", std::nullopt, std::nullopt, std::nullopt},
        {"only the user's tunables", "glibc.malloc.check=3", std::nullopt, "glibc.malloc.check=3"},
        {"the fill without the system allocator", kOurs, std::nullopt, std::nullopt},
        {"the system allocator without the fill", std::nullopt, "1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setOrUnset("GLIBC_TUNABLES", c.tunables);
        setOrUnset("Malloc", c.malloc);
        EXPECT_FALSE(takeFreedMemorySettings());
        EXPECT_EQ(env("GLIBC_TUNABLES"), c.tunablesAfter);
        EXPECT_EQ(env("Malloc"), std::nullopt);
    }
}

}  // namespace
