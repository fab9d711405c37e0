/*
 * Implements `vl ls`: it unlocks the vault, takes the live entries from List and prints them
 * through printList, as tab-separated lines or, with --json, as a JSON array.
 */
#include "command.h"
#include "print.h"

namespace vl::cli {
namespace {

int runLs(const Parsed& p) {
    auto v = openVault();
    if (!v.ok()) return fail(v.error());
    auto list = (*v)->List();
    if (!list.ok()) return fail(list.error());
    printList(*list, p.has("json"));
    return kOk;
}

VL_COMMAND("ls", "list the live entries",
           "usage: vl ls [--json]\n\n"
           "Lists the live entries sorted by name, one per line: id, name, username and\n"
           "website separated by tabs. --json prints them as a JSON array of records.\n",
           {{"json", false}}, 0, 0, runLs);

}  // namespace
}  // namespace vl::cli
