/*
 * Implements `vl trash`: opens the vault, fetches Vault::Trash and prints it with printList. That
 * is the same tab-separated or JSON layout used for live listings, so --json is the only flag.
 */
#include "command.h"
#include "print.h"

namespace vl::cli {
namespace {

int runTrash(const Parsed& p) {
    auto v = openVault();
    if (!v.ok()) return fail(v.error());
    auto list = (*v)->Trash();
    if (!list.ok()) return fail(list.error());
    printList(*list, p.has("json"));
    return kOk;
}

VL_COMMAND("trash", "list the deleted entries",
           "usage: vl trash [--json]\n\n"
           "Lists the entries whose newest revision deletes them, in the form of 'vl ls'.\n"
           "'vl restore' brings one back.\n",
           {{"json", false}}, 0, 0, runTrash);

}  // namespace
}  // namespace vl::cli
