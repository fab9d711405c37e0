/*
 * Implements `vl init`: it requires an email and reads a new master password, asked twice on a
 * terminal per the usage text. It creates the vault at vaultPath, and with --server it also
 * registers the account, passing the --code value.
 */
#include <iostream>

#include "command.h"
#include "print.h"
#include "vault/sync.h"
#include "vault/text.h"

namespace vl::cli {
namespace {

int runInit(const Parsed& p) {
    std::string email = p.get("email");
    if (email.empty()) return fail("--email is required");
    std::string server = p.get("server");
    auto master = readSecret("new master password: ", true);
    if (!master.ok()) return fail(master.error());
    // An empty password is refused after it is read and before any file is created.
    if (master->empty()) return fail("the master password must not be empty");
    VaultResult r = Create(vaultPath(), email, master->view(), server);
    // Create reports in two ways: no vault means failure. An error that comes with a vault also
    // fails the command, before any registration is tried.
    if (!r.vault) return fail(*r.error);
    if (r.error) return fail(*r.error);
    if (!server.empty()) {
        // Registration runs only once Create has returned a vault; if it fails, the command exits
        // with that error.
        Status reg = Register(*r.vault, Context::background(), p.get("code"));
        if (!reg.ok()) return fail(reg.error());
        // The server address is printed only after redactAddress and terminalSafe.
        std::cout << "created " << vaultPath() << " and registered " << email << " with "
                  << terminalSafe(redactAddress(server)) << "\n";
        return kOk;
    }
    std::cout << "created " << vaultPath() << "\n";
    return kOk;
}

VL_COMMAND("init", "create a new vault (local, or registered with a server)",
           "usage: vl init --email EMAIL [--server URL [--code CODE]]\n\n"
           "Creates a vault at $VL_VAULT (or ~/.config/vestrel/vault.json). The new master\n"
           "password is asked twice on a terminal, or read as the first line of standard\n"
           "input. With --server the vault belongs to an account on that synchronisation\n"
           "server and is registered there with the registration code given by --code.\n",
           {{"email", true}, {"server", true}, {"code", true}}, 0, 0, runInit);

}  // namespace
}  // namespace vl::cli
