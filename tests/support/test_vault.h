// Shared fixtures: cheap key-derivation parameters and a temporary directory.
#pragma once

#include <filesystem>
#include <string>

#include "vault/records.h"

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

std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& text);

}  // namespace vl::test
