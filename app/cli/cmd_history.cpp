/*
 * Implements `vl history`: it unlocks the vault, resolves the query with findHistory into every
 * revision of one entry, and prints them. Passwords are shown only with --reveal, and the output
 * is JSON with --json.
 */
#include "command.h"
#include "print.h"

namespace vl::cli {
namespace {

int runHistory(const Parsed& p) {
    auto v = openVault();
    if (!v.ok()) return fail(v.error());
    // Per the usage text, a live entry is looked for first and then a deleted one.
    auto h = findHistory(**v, p.positional[0]);
    if (!h.ok()) return fail(h.error());
    printHistory(*h, p.has("reveal"), p.has("json"));
    return kOk;
}

VL_COMMAND("history", "list every revision of one entry",
           "usage: vl history QUERY [--reveal] [--json]\n\n"
           "Lists every revision of the entry QUERY names, oldest first: number, time, saved\n"
           "or deleted, name, username and website. QUERY is its full id, the first 4 or\n"
           "more characters of its id, or its name in any letter case; a live entry is\n"
           "looked for first, then a deleted one. --reveal adds passwords.\n",
           {{"reveal", false}, {"json", false}}, 1, 1, runHistory);

}  // namespace
}  // namespace vl::cli
