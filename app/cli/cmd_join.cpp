/*
 * Implements `vl join`: it needs a server and an email and refuses when something already exists
 * at vaultPath. It then reads the master password and calls Join, which writes the new vault and
 * runs the first sync. When Join returns a vault together with an error, the vault was made but
 * the first sync failed: the "joined" line is printed and the command exits with the sync error.
 */
#include <sys/stat.h>

#include <iostream>

#include "command.h"
#include "print.h"
#include "vault/sync.h"
#include "vault/text.h"

namespace vl::cli {
namespace {

int runJoin(const Parsed& p) {
    std::string server = p.get("server"), email = p.get("email");
    if (server.empty()) return fail("--server is required");
    if (email.empty()) return fail("--email is required");
    // Joining writes a new vault file; never let it replace one silently.
    std::string path = vaultPath();
    struct stat st;
    // This is checked before the password prompt, so nothing is read when the command would be
    // refused anyway.
    if (::stat(path.c_str(), &st) == 0) return fail(path + " already exists");
    auto master = readSecret("master password: ");
    if (!master.ok()) return fail(master.error());
    VaultResult r = Join(Context::background(), path, server, email, master->view());
    // Only a missing vault stops here; an error that comes with a vault is reported after the
    // success line.
    if (!r.vault) return fail(*r.error);
    // The email is taken from the new vault's header, not from the option, and passed through
    // terminalSafe like the server address.
    std::cout << "joined " << terminalSafe(r.vault->header().Email) << " at "
              << terminalSafe(redactAddress(server)) << " in " << path << "\n";
    // The vault exists and opens even when its first sync failed.
    if (r.error) return fail(r.error->wrap("first sync: "));
    // Reached only when Join returned a vault without an error.
    return kOk;
}

VL_COMMAND("join", "make this device's vault from an existing account",
           "usage: vl join --server URL --email EMAIL\n\n"
           "Signs in to the account EMAIL on the synchronisation server URL with its master\n"
           "password (asked on a terminal, or the first line of standard input), writes a new\n"
           "vault at $VL_VAULT (or ~/.config/vestrel/vault.json) and pulls every revision.\n"
           "Fails if a vault file is already there. If the first sync fails, the vault is\n"
           "still made and 'vl sync' pulls everything later.\n",
           {{"server", true}, {"email", true}}, 0, 0, runJoin);

}  // namespace
}  // namespace vl::cli
