// Registering an account, joining one, and signing in again after the master
// password changed elsewhere.
#include "sync/wire.h"
#include "vault/sync.h"

namespace vl {

Status Register(Vault& v, const Context& ctx, std::string_view code) {
    sync::Reply r = sync::call(ctx, "POST", v.Server() + "/v1/register", "",
                               sync::registerBody(v.Auth(), code, v.file().header).view());
    if (!r.ok()) return *r.error;
    return {};
}

VaultResult Join(const Context& ctx, const std::string& path, std::string_view server,
                 std::string_view email, std::string_view master) {
    auto in = sync::login(ctx, server, email, master);
    if (!in.ok()) return {nullptr, in.error()};
    // The vault keeps the header's e-mail, not the text typed here.
    VaultResult made = Import(path, master, server, in->resp.header);
    if (made.error) return {nullptr, made.error};
    SyncCounts first = Sync(*made.vault, ctx);
    return {std::move(made.vault), first.error};
}

Status Relogin(Vault& v, const Context& ctx, std::string_view master) {
    if (v.Server().empty()) return err("local-only vault: no account to sign in to");
    auto in = sync::login(ctx, v.Server(), v.file().header.Email, master);
    if (!in.ok()) return in.error();
    return v.adoptAccount(in->resp.header, master, in->auth);
}

}  // namespace vl
