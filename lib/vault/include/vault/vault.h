// An open vault: the file record, the vault key and the auth key.
//
// Nothing is changed in place: every save and deletion appends a sealed
// revision, and the whole file is rewritten durably after every change (temp
// file, fsync, rename, fsync of the directory). The in-memory record is
// authoritative; when a save fails the change stays in memory and the next
// successful save writes it.
//
// Thread-safety: a Vault takes no locks; its holder serialises every call,
// reads included. Dropping a Vault wipes its keys.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vault/context.h"
#include "vault/crypto.h"
#include "vault/records.h"
#include "vault/result.h"
#include "vault/secret.h"

namespace vl {

class Vault;
using VaultPtr = std::unique_ptr<Vault>;

// A result that may carry an open vault together with an error (Create and
// Import return the vault even when only their first save failed).
struct VaultResult {
    VaultPtr vault;
    std::optional<Error> error;
    bool ok() const { return !error.has_value(); }
};

struct PutResult {
    std::string id;
    std::int64_t n = 0;
};

struct ImportCounts {
    int imported = 0;
    int skipped = 0;
    std::optional<Error> error;
};

struct SyncCounts {
    int pushed = 0;
    int pulled = 0;
    std::optional<Error> error;
};

// What Open and read say about a file that is not a vault: the path followed
// by one of these (kDamaged then names what is wrong).
inline constexpr std::string_view kNotAVaultFile = " is not a Vestrel vault file";
inline constexpr std::string_view kDamaged = " is damaged: ";

// Creates a new vault file; fails with "%s already exists" if anything is at path.
// `kdf` overrides NewKDF() (tests pass cheap parameters).
VaultResult Create(const std::string& path, std::string_view email, std::string_view master,
                   std::string_view server, const KDF* kdf = nullptr);
// Adopts an account header fetched from a server; replaces a file at path.
VaultResult Import(const std::string& path, std::string_view master, std::string_view server,
                   const Header& header);
Result<VaultPtr> Open(const std::string& path, std::string_view master);
// The file record without keys.
Result<VaultPtr> read(const std::string& path);

// The fallback entry name for a website text.
std::string hostOrURL(std::string_view text);

// Signs in with a master password and builds a new vault file for the account.
VaultResult Join(const Context& ctx, const std::string& path, std::string_view server,
                 std::string_view email, std::string_view master);

class Vault {
  public:
    ~Vault();
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    // -- file and keys
    Status unlock(std::string_view master);
    Header header() const { return f_.header; }
    const std::string& Server() const { return f_.Server; }
    const std::string& path() const { return path_; }
    const File& file() const { return f_; }
    // Mutable access counts as a change: the next synchronisation writes the file.
    File& file() {
        clean_ = false;
        return f_;
    }
    const Key& Auth() const { return auth_; }
    Status Save();

    // -- entries and revisions
    // Fails with "entry too large: ..." when the sealed revision would exceed
    // kMaxBlobBytes; nothing is stored then.
    Result<PutResult> Put(std::string_view id, const Item& item);
    std::int64_t latestN(std::string_view id) const;
    Result<Item> decrypt(const Version& v) const;
    Result<std::vector<Entry>> latest(bool deleted) const;
    Result<std::vector<Entry>> List() const { return latest(false); }
    Result<std::vector<Entry>> Trash() const { return latest(true); }
    Result<std::vector<Entry>> History(std::string_view id) const;
    Result<Entry> find(std::string_view query, bool deleted) const;
    Result<Entry> Find(std::string_view query) const { return find(query, false); }
    Result<Entry> FindDeleted(std::string_view query) const { return find(query, true); }
    Result<PutResult> Restore(std::string_view query);

    // -- CSV import: one file write at the end (and at any stop), not one per row
    ImportCounts ImportCSV(std::istream& input);

    // -- synchronisation
    Status Register(const Context& ctx, std::string_view code);
    SyncCounts Sync(const Context& ctx);
    Status ChangeMaster(const Context& ctx, std::string_view master);
    // Re-sign-in after the master password changed on another device: adopts the
    // account's current header and auth key, keeps revisions and cursor, saves.
    // Also works on a vault from read(): the account's key must open its revisions.
    Status Relogin(const Context& ctx, std::string_view master);
    Result<std::string> token(const Context& ctx);

    // Appends a revision without saving (import and sync batch their writes).
    // Fails, appending nothing, when the sealed revision would exceed
    // kMaxBlobBytes (vault/limits.h).
    Result<PutResult> append(std::string_view id, const Item& item);

  private:
    friend VaultResult Create(const std::string&, std::string_view, std::string_view,
                              std::string_view, const KDF*);
    friend VaultResult Import(const std::string&, std::string_view, std::string_view,
                              const Header&);
    friend Result<VaultPtr> read(const std::string&);
    Vault() = default;

    std::string path_;
    File f_;
    Key vk_;
    Key auth_;
    bool clean_ = false;  // the file on disk holds exactly this record
};

}  // namespace vl
