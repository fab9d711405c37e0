#include <sys/stat.h>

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
    std::string text = encodeVaultFile(f_);
    Status s = writeFileDurably(path_, text);
    clean_ = s.ok();
    return s;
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
    Status u = v->unlock(master);
    if (!u.ok()) return {nullptr, u.error()};
    Status s = v->Save();
    if (!s.ok()) return {std::move(v), s.error()};
    return {std::move(v), std::nullopt};
}

Result<VaultPtr> read(const std::string& path) {
    auto text = readWholeFile(path);
    if (!text.ok()) return text.error();
    VaultPtr v(new Vault());
    v->path_ = path;
    Status s = json::parseInPlace(*text, [&](json::Value root) { return read(root, v->f_); });
    if (!s.ok()) return s.error();
    v->clean_ = true;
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
