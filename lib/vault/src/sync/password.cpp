// Changing the master password: the vault key stays, so no revision changes;
// only the header (new KDF parameters, re-wrapped key) and the auth key do.
#include "sync/wire.h"
#include "vault/crypto.h"
#include "vault/vault.h"

namespace vl {

Status Vault::ChangeMaster(const Context& ctx, std::string_view master) {
    KDF kdf = NewKDF();
    auto keys = Derive(master, kdf);
    if (!keys.ok()) return keys.error();
    Header next;
    next.Email = f_.header.Email;
    next.Kdf = kdf;
    next.WrappedKey = seal(keys->enc, vk_.bytes(), "vl1|vaultkey");

    // The server first: if it refuses, nothing changes here.
    if (!f_.Server.empty()) {
        sync::Reply r = sync::call(ctx, "POST", f_.Server + "/v1/password", "",
                                   sync::passwordBody(keys->auth, next.Email, next, auth_));
        if (!r.ok()) return *r.error;
    }
    f_.header = std::move(next);
    auth_ = std::move(keys->auth);
    return Save();
}

}  // namespace vl
