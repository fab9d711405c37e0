// Shared fixtures: cheap key-derivation parameters and a temporary directory.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "vault/records.h"
#include "vault/vault.h"

namespace vl::test {

// Argon2id at its cheapest (1 pass, 8 KiB per lane, 1 lane): for tests only.
KDF fastKDF();

// A fresh directory under the system's temporary folder, removed on scope exit.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return p_; }
    std::string file(const std::string& name) const { return (p_ / name).string(); }

  private:
    std::filesystem::path p_;
};

// Edits a saved vault's file on disk and opens it again: the way a test
// damages a record. Aborts the test binary on failure (a broken fixture).
VaultPtr reopenEdited(const Vault& v, std::string_view master,
                      const std::function<void(File&)>& edit);

std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& text);

}  // namespace vl::test
