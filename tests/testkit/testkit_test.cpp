// Opens every file of the vault testkit with the password "testkit" and
// checks the outcome its .expect file names on its first line, and every
// "name: value" fact on the lines after it: the value that proves the case's
// rule (the later duplicate's server, the entries read from capitalised
// member names, the exact refusal text).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "vault/vault.h"

namespace vl {
namespace {

struct Opened {
    std::string outcome;
    std::map<std::string, std::string> facts;
};

std::string names(const std::vector<Entry>& entries) {
    if (entries.empty()) return "(none)";
    std::string out;
    for (const Entry& e : entries) out += (out.empty() ? "" : ", ") + e.item.Name;
    return out;
}

Opened open(const std::string& path) {
    auto v = Open(path, "testkit");
    if (!v.ok()) {
        const std::string& t = v.error().text;
        std::string outcome = "other";
        if (t == kDecryptionFailed) outcome = "decryption failure";
        if (t.rfind("key derivation: ", 0) == 0) outcome = "kdf refused";
        if (t == path + std::string(kNotAVaultFile) ||
            t.rfind(path + std::string(kDamaged), 0) == 0)
            outcome = "parse failure";
        return {outcome, {{"error", t}}};
    }
    // A vault that opens must also list and show its history.
    auto live = (*v)->List();
    auto trash = (*v)->Trash();
    if (!live.ok() || !trash.ok()) return {"listing failed", {}};
    const File& f = (*v)->file();
    return {"success",
            {{"email", f.header.Email},
             {"server", f.Server},
             {"versions", std::to_string(f.Versions.size())},
             {"live", std::to_string(live->size())},
             {"trash", names(*trash)}}};
}

TEST(Testkit, EveryCaseHasItsOutcomeAndFacts) {
    int seen = 0;
    for (const auto& e : std::filesystem::directory_iterator(VL_TESTKIT_DIR)) {
        if (e.path().extension() != ".json") continue;
        SCOPED_TRACE(e.path().filename().string());
        std::ifstream in(std::filesystem::path(e.path()).replace_extension(".expect"));
        std::string want;
        ASSERT_TRUE(std::getline(in, want));
        Opened got = open(e.path().string());
        EXPECT_EQ(got.outcome, want) << (got.facts.count("error") ? got.facts["error"] : "");
        for (std::string line; std::getline(in, line);) {
            auto colon = line.find(": ");
            ASSERT_NE(colon, std::string::npos) << line;
            std::string name = line.substr(0, colon);
            ASSERT_TRUE(got.facts.count(name)) << "no fact " << name;
            EXPECT_EQ(got.facts[name], line.substr(colon + 2)) << name;
        }
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace vl
