/*
 * Implements `vl login`: it reads the vault file without unlocking it, asks for the account's
 * current master password and passes both to Relogin. Per the usage text, Relogin takes the
 * account's header and keys, keeps the local revisions and the sync position, and saves. The email
 * printed afterwards comes from the vault's header.
 */
#include <iostream>

#include "command.h"
#include "print.h"
#include "vault/sync.h"

namespace vl::cli {
namespace {

int runLogin(const Parsed&) {
    // No unlock with the old password: the account's header, opened with the
    // new one, must open this vault's revisions instead.
    auto v = read(vaultPath());
    if (!v.ok()) return fail(v.error());
    // The password wanted is the one the account has now, not the one this vault opened with until
    // now.
    auto master = readSecret("account's master password: ");
    if (!master.ok()) return fail(master.error());
    // Relogin is given the vault as read from the file, never unlocked with the old password.
    Status s = Relogin(**v, Context::background(), master->view());
    if (!s.ok()) return fail(s.error());
    std::cout << "signed in to " << terminalSafe((*v)->header().Email)
              << "; this vault now opens with that master password\n";
    return kOk;
}

VL_COMMAND("login", "sign in again after the master password changed on another device",
           "usage: vl login\n\n"
           "After the master password was changed on another device, this device's sync is\n"
           "refused. 'vl login' signs in with the account's current master password, takes\n"
           "the account's header and keys, keeps every local revision (pushed or not) and the\n"
           "sync position, and saves. From then on the vault opens with that password only.\n",
           {}, 0, 0, runLogin);

}  // namespace
}  // namespace vl::cli
