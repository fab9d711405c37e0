#include "command.h"
#include "print.h"

namespace vl::cli {
namespace {

int runHistory(const Parsed& p) {
    auto v = openVault();
    if (!v.ok()) return fail(v.error());
    auto h = (*v)->History(p.positional[0]);
    if (!h.ok()) return fail(h.error());
    printHistory(*h, p.has("reveal"), p.has("json"));
    return kOk;
}

VL_COMMAND("history", "list every revision of one entry",
           "usage: vl history ID [--reveal] [--json]\n\n"
           "Lists every revision of the entry with exactly this id, oldest first: number,\n"
           "time, saved or deleted, name, username and website. --reveal adds passwords.\n",
           {{"reveal", false}, {"json", false}}, 1, 1, runHistory);

}  // namespace
}  // namespace vl::cli
