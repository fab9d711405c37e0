/*
 * Implements `vl rm QUERY`: resolves the live entry through findEntry, then saves a new revision
 * under the same id. That revision's item carries only the name and the deleted mark, so earlier
 * revisions stay in the history for restore.
 */
#include <iostream>

#include "command.h"

namespace vl::cli {
namespace {

int runRm(const Parsed& p) {
    auto v = openVault();
    if (!v.ok()) return fail(v.error());
    auto found = findEntry(**v, p.positional[0]);
    if (!found.ok()) return fail(found.error());
    // A tombstone keeps only the name, as the desktop's delete does.
    Item tomb;
    tomb.Name = found->item.Name;
    tomb.Deleted = true;
    auto r = (*v)->Put(found->ID, tomb);
    if (!r.ok()) return fail(r.error());
    std::cout << "deleted " << r->id << "\n";
    return kOk;
}

VL_COMMAND("rm", "delete an entry (it stays in the history and the trash)",
           "usage: vl rm QUERY\n\n"
           "Deletes the live entry QUERY names by saving a revision that marks it deleted.\n"
           "Its earlier revisions stay readable; 'vl restore' brings it back.\n",
           {}, 1, 1, runRm);

}  // namespace
}  // namespace vl::cli
