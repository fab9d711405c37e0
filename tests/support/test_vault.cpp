/*
 * Provides support for vault tests: Argon2id parameters cheap enough to run many times, a
 * temporary directory that is removed with everything in it, whole-file reads and writes, and
 * reopenEdited. That helper decodes a saved vault's file from disk, lets the caller change the
 * decoded File, writes it back durably and opens the vault again with the master password, so a
 * test can plant damage the vault would never write itself. Each failure in reopenEdited throws.
 */
#include "test_vault.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "vault/crypto.h"
#include "vault/file_io.h"

namespace vl::test {

KDF fastKDF() {
    KDF k;
    // A fresh random 16-byte salt per call keeps the derived keys of different vaults apart even
    // though the cost settings are the same.
    k.Salt.resize(16);
    randomBytes(k.Salt);
    k.Time = 1;
    k.MemKiB = 8;
    k.Threads = 1;
    return k;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vl-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the directory, so p_
    // holds the real name.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    p_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have made a folder read-only; give write access back first.
    for (auto& e : std::filesystem::recursive_directory_iterator(p_, ec))
        if (e.is_directory(ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, ec);
    // The error_code overloads never throw from the destructor; a directory that cannot be removed
    // is simply left behind.
    std::filesystem::permissions(p_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(p_, ec);
}

VaultPtr reopenEdited(const Vault& v, std::string_view master,
                      const std::function<void(File&)>& edit) {
    // Only a saved vault is accepted, so that the file on disk matches the vault's contents before
    // it is edited.
    if (!v.saved()) throw std::logic_error("reopenEdited: the vault has unsaved changes");
    auto file = decodeVaultFile(slurp(v.path()));
    if (!file.ok()) throw std::runtime_error("reopenEdited: " + file.error().text);
    edit(*file);
    if (!writeFileDurably(v.path(), encodeVaultFile(*file)).ok())
        throw std::runtime_error("reopenEdited: cannot write " + v.path());
    auto reopened = Open(v.path(), master);
    if (!reopened.ok()) throw std::runtime_error("reopenEdited: " + reopened.error().text);
    return std::move(*reopened);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const std::string& path, const std::string& text) {
    // An existing file is truncated, so the file afterwards holds exactly text.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace vl::test
