// An open vault: the file record, the vault key and the auth key. CSV import
// (vault/import.h) and the sync client (vault/sync.h) work on it from
// libraries of their own.
//
// Nothing is changed in place: every save and deletion appends a sealed
// revision, and the whole file is rewritten durably after every change (temp
// file, fsync, rename, fsync of the directory). The in-memory record is
// authoritative; when a save fails the change stays in memory and the next
// successful save writes it.
//
// Other programs may save the same file meanwhile. Saves take turns under a
// lock file beside the vault, and a save first takes in whatever the file
// gained since this vault last read or wrote it (see store/disk_merge.h), so
// no save drops another's revisions. A local revision whose number another
// program used meanwhile is filed again under the entry's next number.
//
// Thread-safety: a Vault takes no locks; its holder serialises every call,
// reads included. Dropping a Vault wipes its keys.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vault/crypto.h"
#include "vault/file_io.h"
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
    const Key& Auth() const { return auth_; }
    // Writes the record, first taking in what other programs saved. Fails
    // with "the vault is busy: another program is saving it" when the lock is
    // not had within a few seconds, and with "the master password was changed
    // by another program: ..." when the file holds another header; the record
    // in memory keeps every change either way.
    Status Save();
    // Takes in what other programs saved since this vault last read or wrote
    // the file; a cheap check of the file's identity when nothing changed.
    // A missing file is not an error. Errors: reading or parsing the file,
    // another header (as for Save).
    Status Refresh();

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

    // Appends a revision without saving (import and sync batch their writes).
    // Fails, appending nothing, when the sealed revision would exceed
    // kMaxBlobBytes (vault/limits.h).
    Result<PutResult> append(std::string_view id, const Item& item);

    // -- the record changes a synchronisation makes; none of them saves
    // Whether the file on disk holds exactly this record.
    bool saved() const { return clean_; }
    struct Received {
        int pulled = 0;  // revisions taken in (new, or in place of a local one)
        // Local edits that gave way to the server's revision of the same
        // identity, to be saved again as their entry's next revision.
        std::vector<std::pair<std::string, Item>> setAside;
    };
    // Takes revisions the server recorded: a new identity (entry id, number)
    // is added; a known one with the same blob takes the server's time; a
    // local revision the server has not recorded gives way to a different
    // blob of its identity; a revision the server recorded already stays. The
    // cursor moves to the latest server time met. When a local revision that
    // gives way does not open, nothing changes and that error is returned.
    Result<Received> receive(std::vector<Version>& recorded);
    // Gives revision i the time the server recorded it at.
    void markRecorded(std::size_t i, const Time& serverTime);

    // -- new keys for the same vault key; each saves only where it says so
    struct Rekeyed {
        Header header;
        Key auth;
    };
    // The header and auth key for a new master password: fresh KDF
    // parameters, the vault key wrapped again. Changes nothing.
    Result<Rekeyed> rekeyed(std::string_view master) const;
    // Takes the header and auth key of rekeyed() (the key moves in), and saves.
    Status rekey(Rekeyed next);
    // Takes the account's header as the server now has it, after the master
    // password changed on another device: it must open with `master` and give
    // `auth`, and wrap this vault's own key (a vault from read() has no key:
    // its revisions must open instead). Keeps revisions and cursor, saves.
    // Errors: "the account's header does not match its sign-in parameters",
    // "the account's vault key differs from this vault's; join it as a new
    // vault", or the header's own failure to open.
    Status adoptAccount(const Header& account, std::string_view master, const Key& auth);

  private:
    friend VaultResult Create(const std::string&, std::string_view, std::string_view,
                              std::string_view, const KDF*);
    friend VaultResult Import(const std::string&, std::string_view, std::string_view,
                              const Header&);
    friend Result<VaultPtr> read(const std::string&);
    Vault() = default;

    // A local revision that a save filed again under a new number.
    struct Refiled {
        std::string id;
        std::int64_t from = 0, to = 0;
    };
    Status save(std::vector<Refiled>* refiled);
    Status takeInDisk(std::vector<Refiled>* refiled);

    std::string path_;
    File f_;
    Key vk_;
    Key auth_;
    bool clean_ = false;  // the file on disk holds exactly this record

    // What this vault last read from or wrote to the file: the base against
    // which another program's changes are found and merged.
    std::optional<FileStamp> baseStamp_;  // none: never on disk
    Header baseHeader_;
    std::string baseServer_;
    std::size_t baseCount_ = 0;
    bool replaceOnSave_ = false;  // Import: the first save replaces any file
    bool swept_ = false;          // stale temporary files removed once
};

}  // namespace vl
