// Registering an account, joining one, and signing in again after the master
// password changed elsewhere.
#include "sync/wire.h"
#include "vault/vault.h"

namespace vl {

Status Vault::Register(const Context& ctx, std::string_view code) {
    sync::Reply r = sync::call(ctx, "POST", f_.Server + "/v1/register", "",
                               sync::registerBody(auth_, code, f_.header));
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
    SyncCounts first = made.vault->Sync(ctx);
    return {std::move(made.vault), first.error};
}

Status Vault::Relogin(const Context& ctx, std::string_view master) {
    if (f_.Server.empty()) return err("local-only vault: no account to sign in to");
    auto in = sync::login(ctx, f_.Server, f_.header.Email, master);
    if (!in.ok()) return in.error();

    // The account's header must open with this password and hold this
    // vault's own key; otherwise every revision here would stop opening. A
    // vault read without keys is checked against its revisions instead.
    Vault probe;
    probe.f_.header = in->resp.header;
    VL_TRY(probe.unlock(master));
    if (!(probe.auth_ == in->auth)) {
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
    f_.header = in->resp.header;
    auth_ = std::move(probe.auth_);
    vk_ = std::move(probe.vk_);
    return Save();
}

}  // namespace vl
