// The sync client: an account on a synchronisation server keeps the devices
// of that account in step (target vault_sync, which links libcurl).
//
// Every operation runs its requests under the caller's context (cancellation
// and deadline) and each exchange is limited to 30 seconds. Plain http is
// accepted only for a loopback host. Nothing readable leaves the machine: the
// server gets the account header, the auth key, the registration code and
// sealed revisions.
//
// Errors: a refused or failed exchange reads "METHOD URL: STATUS body" (or
// "METHOD URL: why" when no answer came); a sign-in the server refuses with
// 401 adds kReloginHint. Operations that need a server fail on a local-only
// vault with the texts below. A failed synchronisation is repaired by the
// next one; nothing is retried.
//
// Thread-safety: as for Vault, the caller serialises every call on one vault.
// Operations on different vaults may run at once.
#pragma once

#include <string>
#include <string_view>

#include "vault/context.h"
#include "vault/result.h"
#include "vault/secret.h"
#include "vault/vault.h"

namespace vl {

struct SyncCounts {
    int pushed = 0;
    int pulled = 0;
    std::optional<Error> error;
};

inline constexpr std::string_view kReloginHint =
    " (if the master password was changed on another device, run 'vl login' here)";

// Registers the vault's account with its server using a registration code.
Status Register(Vault& v, const Context& ctx, std::string_view code);

// Signs in with a master password and builds a new vault file at path for
// the account (replacing a file there), then synchronises once. The vault is
// returned with the first synchronisation's error, if any.
VaultResult Join(const Context& ctx, const std::string& path, std::string_view server,
                 std::string_view email, std::string_view master);

// One synchronisation: signs in, pulls what the server recorded since one
// minute before the cursor, lets a local revision that clashes with the
// server's give way (its edit comes back as the entry's next revision),
// pushes every revision without a server time, and saves. "local-only vault:
// nothing to sync" without a server; a failed push reads "push ID vN (run sync
// again to resolve): ..." and keeps what was exchanged before it. A
// synchronisation that changes nothing leaves the file alone.
SyncCounts Sync(Vault& v, const Context& ctx);

// Changes the master password: fresh KDF parameters, the same vault key, so
// no revision changes. The server first (when there is one): if it refuses,
// nothing changes here.
Status ChangeMaster(Vault& v, const Context& ctx, std::string_view master);

// Signs in again after the master password changed on another device: adopts
// the account's current header and auth key, keeps revisions and cursor, and
// saves. Works on a vault from read() too. Errors: "local-only vault: no
// account to sign in to"; "the account's header does not match its sign-in
// parameters"; "the account's vault key differs from this vault's; join it as
// a new vault".
Status Relogin(Vault& v, const Context& ctx, std::string_view master);

// A bearer token for the vault's account (one sign-in), in a wiping buffer.
Result<SecretString> token(Vault& v, const Context& ctx);

}  // namespace vl
