// Changing the master password: the vault key stays, so no revision changes;
// only the header (new KDF parameters, re-wrapped key) and the auth key do.
#include "sync/wire.h"
#include "vault/sync.h"

namespace vl {

Status ChangeMaster(Vault& v, const Context& ctx, std::string_view master) {
    auto next = v.rekeyed(master);
    if (!next.ok()) return next.error();

    // The server first: if it refuses, nothing changes here.
    if (!v.Server().empty()) {
        sync::Reply r = sync::call(
            ctx, "POST", v.Server() + "/v1/password", "",
            sync::passwordBody(next->auth, next->header.Email, next->header, v.Auth()).view());
        if (!r.ok()) return *r.error;
    }
    return v.rekey(std::move(*next));
}

}  // namespace vl
