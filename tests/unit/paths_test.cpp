// The vault's default place and the path cleaning behind it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "vault/paths.h"

namespace vl {
namespace {

// cleanPath makes "" into ".", collapses repeated slashes, drops "." and resolves ".." by text
// alone. At the root, ".." stays at "/" ("/a/../../b" gives "/b"); in a relative path, excess ".."
// is kept.
TEST(Paths, CleanAndJoinLikeAPathJoin) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"", "."},
        {"/", "/"},
        {"a//b/./c/", "a/b/c"},
        {"/a/../../b", "/b"},
        {"../a/..", ".."},
        {"a/b/../../..", ".."},
        {"/home/u/.config", "/home/u/.config"},
    };
    for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
    // joinPath skips empty elements and cleans the result, but joining only empty elements gives
    // "" rather than ".".
    EXPECT_EQ(joinPath({"", ".config", "vestrel", "vault.json"}), ".config/vestrel/vault.json");
    EXPECT_EQ(joinPath({"/h/", "/x", "y"}), "/h/x/y");
    EXPECT_EQ(joinPath({"", ""}), "");
}

// A non-empty VL_VAULT is returned verbatim, never cleaned or expanded. Otherwise HOME is cleaned
// and ".config/vestrel/vault.json" is appended; an unset or empty HOME leaves a relative path.
TEST(Paths, VaultPathTakesVlVaultUnchangedElseTheCleanedHome) {
    struct Case {
        const char* vlVault;  // nullptr: unset
        const char* home;     // nullptr: unset
        const char* want;
    };
    const Case cases[] = {
        {nullptr, "/home/u", "/home/u/.config/vestrel/vault.json"},
        {nullptr, "/home/u/", "/home/u/.config/vestrel/vault.json"},
        {nullptr, "/home/u//", "/home/u/.config/vestrel/vault.json"},
        {nullptr, "/home/u/../w", "/home/w/.config/vestrel/vault.json"},
        {nullptr, "/home/u/..", "/home/.config/vestrel/vault.json"},
        {nullptr, "/home/./u", "/home/u/.config/vestrel/vault.json"},
        {nullptr, "/", "/.config/vestrel/vault.json"},
        {nullptr, "rel/home", "rel/home/.config/vestrel/vault.json"},
        {nullptr, "", ".config/vestrel/vault.json"},
        {nullptr, nullptr, ".config/vestrel/vault.json"},
        {"", "/home/u", "/home/u/.config/vestrel/vault.json"},      // empty counts as unset
        {"/v/../x//vault.json", "/home/u", "/v/../x//vault.json"},  // never cleaned
        {"relative.json", nullptr, "relative.json"},
        {"~/vault.json", "/home/u", "~/vault.json"},  // never expanded
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vaultPath(c.vlVault, c.home), c.want)
            << "VL_VAULT=" << (c.vlVault ? c.vlVault : "(unset)")
            << " HOME=" << (c.home ? c.home : "(unset)");
    }
}

TEST(Paths, VaultPathReadsTheEnvironment) {
    // Restore remembers each variable's value (or its absence) and puts it back when the test
    // ends, so later tests see the original environment.
    struct Restore {
        std::string name;
        std::optional<std::string> old;
        explicit Restore(const char* n) : name(n) {
            if (const char* v = std::getenv(n)) old = v;
        }
        ~Restore() {
            if (old) {
                ::setenv(name.c_str(), old->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    } vlVault("VL_VAULT"), home("HOME");
    ::setenv("HOME", "/home/a/../b/", 1);
    ::setenv("VL_VAULT", "", 1);
    // The empty VL_VAULT counts as unset, and "/home/a/../b/" cleans to "/home/b".
    EXPECT_EQ(vaultPath(), "/home/b/.config/vestrel/vault.json");
    ::setenv("VL_VAULT", "/elsewhere/v.json", 1);
    EXPECT_EQ(vaultPath(), "/elsewhere/v.json");
}

}  // namespace
}  // namespace vl
