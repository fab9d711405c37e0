/*
 * Implements `vl show QUERY`: resolves the entry with findEntry, whose no-match error suggests
 * close names. It prints the entry through printEntry, which hides the password unless --reveal is
 * set and writes View JSON with --json.
 */
#include "command.h"
#include "print.h"

namespace vl::cli {
namespace {

int runShow(const Parsed& p) {
    auto v = openVault();
    if (!v.ok()) return fail(v.error());
    auto e = findEntry(**v, p.positional[0]);
    if (!e.ok()) return fail(e.error());
    printEntry(*e, p.has("reveal"), p.has("json"));
    return kOk;
}

VL_COMMAND("show", "show one entry",
           "usage: vl show QUERY [--reveal] [--json]\n\n"
           "Shows the live entry that QUERY names: its full id, the first 4 or more\n"
           "characters of its id, or its name in any letter case. The password is hidden\n"
           "unless --reveal is given.\n",
           {{"reveal", false}, {"json", false}}, 1, 1, runShow);

}  // namespace
}  // namespace vl::cli
