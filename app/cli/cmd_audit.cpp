/*
 * Implements `vl audit`: it reads the live entries and every revision from the opened vault and
 * passes both, with the current UTC time, to audit. It prints the findings as tab-separated text
 * or as JSON. A failure to open or read stops before anything is printed; the findings themselves
 * never change the exit status.
 */
#include "audit.h"
#include "command.h"
#include "print.h"

namespace vl::cli {
namespace {

int runAudit(const Parsed& p) {
    auto v = openVault();
    if (!v.ok()) return fail(v.error());
    auto live = (*v)->List();
    if (!live.ok()) return fail(live.error());
    // The whole history is read as well as the live list because the "reused" kind compares
    // against passwords that were replaced or deleted, deleted entries included.
    auto revisions = allRevisions(**v);
    if (!revisions.ok()) return fail(revisions.error());
    // The time is taken once, so every entry's "old" check measures against the same moment.
    printAudit(audit(*live, *revisions, Time::nowUTC()), p.has("json"));
    return kOk;
}

VL_COMMAND("audit", "find shared, reused, weak, old and missing passwords",
           "usage: vl audit [--json]\n\n"
           "Checks every live entry and prints one line per finding (id, name, kind and what\n"
           "was found, separated by tabs), then a summary line. The kinds:\n"
           "  shared  the password is also the password of another live entry\n"
           "  reused  the password is one that an entry had before and replaced (or\n"
           "          deleted): the whole history counts, deleted entries included\n"
           "  weak    the desktop's strength meter rates the password Weak\n"
           "  old     the password has not changed for more than a year\n"
           "  empty   the entry has no password\n"
           "--json prints {\"checked\":N,\"findings\":[{\"id\",\"name\",\"kind\",\"text\"}]}.\n"
           "The exit status is 0 whatever was found.\n",
           {{"json", false}}, 0, 0, runAudit);

}  // namespace
}  // namespace vl::cli
