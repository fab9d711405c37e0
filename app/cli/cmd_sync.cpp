/*
 * Implements `vl sync`: runs Sync once with a background context and reports the pushed and pulled
 * counts it returns.
 */
#include <iostream>

#include "command.h"
#include "vault/sync.h"

namespace vl::cli {
namespace {

int runSync(const Parsed&) {
    auto v = openVault();
    if (!v.ok()) return fail(v.error());
    SyncCounts c = Sync(**v, Context::background());
    // A failed sync may still have moved revisions, so the counts are printed when either is
    // non-zero. The error then goes to standard error with exit status 1.
    if (c.error) {
        if (c.pushed || c.pulled)
            std::cout << "pushed " << c.pushed << ", pulled " << c.pulled << "\n";
        return fail(*c.error);
    }
    std::cout << "pushed " << c.pushed << ", pulled " << c.pulled << "\n";
    return kOk;
}

VL_COMMAND("sync", "exchange revisions with the synchronisation server",
           "usage: vl sync\n\n"
           "Signs in, pulls what the server recorded since the last sync, re-applies local\n"
           "edits that lost a clash as new revisions, pushes every revision the server does\n"
           "not have yet, and prints \"pushed N, pulled M\".\n",
           {}, 0, 0, runSync);

}  // namespace
}  // namespace vl::cli
