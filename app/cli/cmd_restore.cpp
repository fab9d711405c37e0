/*
 * Implements `vl restore QUERY`: opens the vault and passes the single positional argument,
 * guaranteed by the 1..1 bounds, to Vault::Restore. It then prints the restored id and revision
 * number.
 */
#include <iostream>

#include "command.h"

namespace vl::cli {
namespace {

int runRestore(const Parsed& p) {
    auto v = openVault();
    if (!v.ok()) return fail(v.error());
    auto r = (*v)->Restore(p.positional[0]);
    if (!r.ok()) return fail(r.error());
    std::cout << "restored " << r->id << " v" << r->n << "\n";
    return kOk;
}

VL_COMMAND("restore", "bring a deleted entry back",
           "usage: vl restore QUERY\n\n"
           "Saves the last live state of the deleted entry QUERY names as its newest revision.\n",
           {}, 1, 1, runRestore);

}  // namespace
}  // namespace vl::cli
