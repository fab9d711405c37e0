// Opens every file of the vault testkit with the password "testkit" and
// checks the outcome its .expect file names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vault/vault.h"

namespace vl {
namespace {

std::string outcome(const std::string& path) {
    auto v = Open(path, "testkit");
    if (v.ok()) {
        // A vault that opens must also list and show its history.
        if (!(*v)->Trash().ok() || !(*v)->List().ok()) return "listing failed";
        return "success";
    }
    const std::string& t = v.error().text;
    if (t == kDecryptionFailed) return "decryption failure";
    if (t.rfind("key derivation: ", 0) == 0) return "kdf refused";
    if (t == path + std::string(kNotAVaultFile) || t.rfind(path + std::string(kDamaged), 0) == 0)
        return "parse failure";
    return "other: " + t;
}

TEST(Testkit, EveryCaseHasItsOutcome) {
    int seen = 0;
    for (const auto& e : std::filesystem::directory_iterator(VL_TESTKIT_DIR)) {
        if (e.path().extension() != ".json") continue;
        std::ifstream in(std::filesystem::path(e.path()).replace_extension(".expect"));
        std::string want;
        std::getline(in, want);
        EXPECT_EQ(outcome(e.path().string()), want) << e.path().filename();
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace vl
