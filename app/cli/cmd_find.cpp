/*
 * Implements `vl find`: it joins the positional words into one query, runs search over the live
 * entries and prints the matches in the order search returns them. Each matching Entry is copied
 * into a vector for printList.
 */
#include "command.h"
#include "print.h"
#include "search.h"

namespace vl::cli {
namespace {

int runFind(const Parsed& p) {
    std::string text;
    // Words are joined with single spaces: for example, the words mail and work become "mail
    // work".
    for (const std::string& w : p.positional) text += (text.empty() ? "" : " ") + w;
    auto v = openVault();
    if (!v.ok()) return fail(v.error());
    auto list = (*v)->List();
    if (!list.ok()) return fail(list.error());
    std::vector<Entry> found;
    // search returns pointers into list; copying the entries gives printList the vector of values
    // it takes.
    for (const Entry* e : search(*list, text)) found.push_back(*e);
    printList(found, p.has("json"));
    return kOk;
}

VL_COMMAND("find", "search the live entries as the desktop's search box does",
           "usage: vl find TEXT... [--json]\n\n"
           "Lists the live entries whose name, username and website together contain every\n"
           "word of TEXT, ignoring letter case (notes and passwords are not searched).\n"
           "Entries whose name begins with the first word come first, then those whose name\n"
           "contains it, then the rest; within each group by name. Prints the lines of\n"
           "'vl ls' (or its JSON with --json); nothing when no entry matches.\n",
           {{"json", false}}, 1, 1000, runFind);

}  // namespace
}  // namespace vl::cli
