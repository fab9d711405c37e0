#include <sys/stat.h>

#include "store/disk_merge.h"
#include "vault/file_io.h"
#include "vault/vault.h"

namespace vl {
namespace {
constexpr std::string_view kVaultKeyAD = "vl1|vaultkey";
}

Vault::~Vault() = default;  // Key members wipe themselves

Status Vault::unlock(std::string_view master) {
    auto keys = Derive(master, f_.header.Kdf);
    if (!keys.ok()) return keys.error();
    auto vk = open(keys->enc.bytes(), f_.header.WrappedKey, kVaultKeyAD);
    if (!vk.ok()) return vk.error();
    if (vk->size() != Key::kSize) return err(std::string(kDecryptionFailed));
    vk_ = Key(asBytes(vk->view()));
    auth_ = std::move(keys->auth);
    return {};
}

Status Vault::Save() {
    return save(nullptr);
}

Status Vault::save(std::vector<Refiled>* refiled) {
    auto lock = SaveLock::acquire(path_);
    if (!lock.ok()) return lock.error();
    // Under the lock no live writer has a temporary file, so any left is a
    // crashed writer's. Once per open vault keeps the folder scan rare.
    if (!swept_) {
        removeStaleTemporaryFiles(path_);
        swept_ = true;
    }
    const FileStamp now = stampOf(path_);
    if (!baseStamp_ && !replaceOnSave_) {
        // A new vault (Create): a file made meanwhile is someone else's.
        if (now.exists) return err(path_ + " already exists");
    } else if (baseStamp_ && !replaceOnSave_ && now.exists && now != *baseStamp_) {
        VL_TRY(takeInDisk(refiled));
    }
    std::string text = encodeVaultFile(f_);
    Status s = writeFileDurably(path_, text);
    if (!s.ok()) {
        clean_ = false;
        return s;
    }
    baseStamp_ = stampOf(path_);
    baseHeader_ = f_.header;
    baseServer_ = f_.Server;
    baseCount_ = f_.Versions.size();
    replaceOnSave_ = false;
    clean_ = true;
    return {};
}

Status Vault::takeInDisk(std::vector<Refiled>* refiled) {
    FileStamp stamp;
    auto text = readFileText(path_, &stamp);
    if (!text.ok()) return text.error();
    File disk;
    VL_TRY(readVaultFile(*text, disk));
    Header diskHeader = disk.header;
    std::string diskServer = disk.Server;
    const std::size_t diskCount = disk.Versions.size();
    auto merged = store::mergeDisk(f_, store::DiskBase{baseHeader_, baseServer_, baseCount_},
                                   std::move(disk), [&](const Version& v) { return decrypt(v); });
    if (!merged.ok()) return merged.error();
    // The record now starts with the disk's revisions: that is the new base.
    baseStamp_ = stamp;
    baseHeader_ = std::move(diskHeader);
    baseServer_ = std::move(diskServer);
    baseCount_ = diskCount;
    for (store::Loser& l : merged->refile) {
        // The same item was stored once already, so it is within the size limit.
        auto r = append(l.id, l.item);
        if (!r.ok()) return r.error();
        if (refiled) refiled->push_back(Refiled{l.id, l.n, r->n});
    }
    clean_ = !merged->beyondDisk;
    return {};
}

Status Vault::Refresh() {
    if (!baseStamp_ || replaceOnSave_) return {};
    const FileStamp now = stampOf(path_);
    if (!now.exists || now == *baseStamp_) return {};
    return takeInDisk(nullptr);
}

VaultResult Create(const std::string& path, std::string_view email, std::string_view master,
                   std::string_view server, const KDF* kdf) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return {nullptr, err(path + " already exists")};
    KDF params = kdf ? *kdf : NewKDF();
    auto keys = Derive(master, params);
    if (!keys.ok()) return {nullptr, keys.error()};
    Key vaultKey = Key::random();

    VaultPtr v(new Vault());
    v->path_ = path;
    v->f_.header.Email = std::string(email);
    v->f_.header.Kdf = params;
    v->f_.header.WrappedKey = seal(keys->enc, vaultKey.bytes(), kVaultKeyAD);
    v->f_.Server = std::string(server);
    v->vk_ = std::move(vaultKey);
    v->auth_ = std::move(keys->auth);
    Status s = v->Save();
    if (!s.ok()) return {std::move(v), s.error()};
    return {std::move(v), std::nullopt};
}

VaultResult Import(const std::string& path, std::string_view master, std::string_view server,
                   const Header& header) {
    VaultPtr v(new Vault());
    v->path_ = path;
    v->f_.header = header;
    v->f_.Server = std::string(server);
    v->replaceOnSave_ = true;
    Status u = v->unlock(master);
    if (!u.ok()) return {nullptr, u.error()};
    Status s = v->Save();
    if (!s.ok()) return {std::move(v), s.error()};
    return {std::move(v), std::nullopt};
}

Result<VaultPtr> read(const std::string& path) {
    FileStamp stamp;
    auto text = readFileText(path, &stamp);
    if (!text.ok()) return text.error();
    // A vault file is a JSON object; anything else (a byte-order mark, an
    // empty file, another kind of file) is named as such, and a broken one
    // as damaged, rather than in the JSON reader's words alone.
    std::string_view t = (*text)->view();
    auto first = t.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || t[first] != '{')
        return err(path + std::string(kNotAVaultFile));
    VaultPtr v(new Vault());
    v->path_ = path;
    Status s = readVaultFile(*text, v->f_);
    if (!s.ok()) {
        std::string why = s.error().text;
        if (why.starts_with("json: ")) why.erase(0, 6);
        return err(path + std::string(kDamaged) + why);
    }
    v->clean_ = true;
    v->baseStamp_ = stamp;
    v->baseHeader_ = v->f_.header;
    v->baseServer_ = v->f_.Server;
    v->baseCount_ = v->f_.Versions.size();
    return v;
}

Result<VaultPtr> Open(const std::string& path, std::string_view master) {
    auto v = read(path);
    if (!v.ok()) return v.error();
    Status u = (*v)->unlock(master);
    if (!u.ok()) return u.error();
    return std::move(*v);
}

}  // namespace vl
