// New keys for the same vault key: a master password changed here, or one
// changed on another device and adopted here.
#include "vault/vault.h"

namespace vl {
namespace {
constexpr std::string_view kVaultKeyAD = "vl1|vaultkey";
}

Result<Vault::Rekeyed> Vault::rekeyed(std::string_view master) const {
    KDF kdf = NewKDF();
    auto keys = Derive(master, kdf);
    if (!keys.ok()) return keys.error();
    Rekeyed next;
    next.header.Email = f_.header.Email;
    next.header.Kdf = kdf;
    next.header.WrappedKey = seal(keys->enc, vk_.bytes(), kVaultKeyAD);
    next.auth = std::move(keys->auth);
    return next;
}

Status Vault::rekey(Rekeyed next) {
    f_.header = std::move(next.header);
    auth_ = std::move(next.auth);
    return Save();
}

Status Vault::adoptAccount(const Header& account, std::string_view master, const Key& auth) {
    // The account's header must open with this password and hold this
    // vault's own key; otherwise every revision here would stop opening. A
    // vault read without keys is checked against its revisions instead.
    Vault probe;
    probe.f_.header = account;
    VL_TRY(probe.unlock(master));
    if (!(probe.auth_ == auth)) {
        return err("the account's header does not match its sign-in parameters");
    }
    bool sameKey = probe.vk_ == vk_;
    if (vk_.empty()) {
        sameKey = f_.Versions.empty();
        for (std::size_t i = 0; !sameKey && i < f_.Versions.size(); ++i) {
            sameKey = probe.decrypt(f_.Versions[i]).ok();
        }
    }
    if (!sameKey) {
        return err("the account's vault key differs from this vault's; join it as a new vault");
    }
    f_.header = account;
    auth_ = std::move(probe.auth_);
    vk_ = std::move(probe.vk_);
    return Save();
}

}  // namespace vl
