/*
 * Implements `vl passwd`: opens the vault, reads and confirms a new master password, and hands it
 * to ChangeMaster. On a pipe the first input line is the current password and the next line is the
 * new one, because openVault reads before runPasswd does.
 */
#include <iostream>

#include "command.h"
#include "vault/sync.h"

namespace vl::cli {
namespace {

int runPasswd(const Parsed&) {
    auto v = openVault();
    if (!v.ok()) return fail(v.error());
    auto next = readSecret("new master password: ", true);
    if (!next.ok()) return fail(next.error());
    if (next->empty()) return fail("the master password must not be empty");
    Status s = ChangeMaster(**v, Context::background(), next->view());
    if (!s.ok()) return fail(s.error());
    std::cout << "master password changed";
    // A non-empty Server() means other devices have to sign in again with the new password.
    if (!(*v)->Server().empty())
        std::cout << "; on other devices run 'vl login' with the new master password";
    std::cout << "\n";
    return kOk;
}

VL_COMMAND("passwd", "change the master password",
           "usage: vl passwd\n\n"
           "Asks for the current master password, then the new one (twice on a terminal;\n"
           "otherwise the next line of standard input). The vault key stays the same, so\n"
           "no revision changes. A vault with a server tells the server first; other\n"
           "devices then sign in again with 'vl login'.\n",
           {}, 0, 0, runPasswd);

}  // namespace
}  // namespace vl::cli
