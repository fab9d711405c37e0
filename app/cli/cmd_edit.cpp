/*
 * Implements `vl edit`: it finds the live entry and copies its item. It overwrites only the fields
 * whose options were given, and replaces the password only with --generate or --password. It saves
 * the result with Put under the entry's id and prints the id and the revision number that Put
 * returns.
 */
#include <iostream>

#include "command.h"
#include "vault/generate.h"

namespace vl::cli {
namespace {

int runEdit(const Parsed& p) {
    // This is checked before the vault is opened, so a contradictory command fails without
    // unlocking anything.
    if (p.has("password") && p.has("generate"))
        return fail("--password and --generate cannot be combined");
    auto v = openVault();
    if (!v.ok()) return fail(v.error());
    auto found = findEntry(**v, p.positional[0]);
    if (!found.ok()) return fail(found.error());
    // This works on a copy. Fields are tested with has, not for emptiness, so for example --user
    // "" sets an empty username, while leaving --user out keeps the old one.
    Item item = found->item;
    if (p.has("name")) item.Name = p.get("name");
    if (p.has("user")) item.Username = p.get("user");
    if (p.has("url")) item.URL = p.get("url");
    if (p.has("notes")) item.Notes = p.get("notes");
    if (p.has("generate")) {
        auto n = parseLength(p.get("generate"));
        if (!n.ok()) return fail(n.error());
        item.Password = generatePassword(*n);
    } else if (p.has("password")) {
        auto pw = readSecret("new password for " + item.Name + ": ");
        if (!pw.ok()) return fail(pw.error());
        item.Password = std::move(*pw);
    }
    // Passing the found id makes Put save a new revision of the same entry instead of a new entry.
    auto r = (*v)->Put(found->ID, item);
    if (!r.ok()) return fail(r.error());
    std::cout << r->id << " v" << r->n << "\n";
    return kOk;
}

VL_COMMAND("edit", "save a new revision of an entry",
           "usage: vl edit QUERY [--name N] [--user U] [--url URL] [--notes TEXT]\n"
           "               [--password | --generate LEN]\n\n"
           "Saves a new revision of the live entry QUERY names. Fields not given are kept.\n"
           "The password changes only with --password (read like the master password) or\n"
           "--generate.\n",
           {{"name", true},
            {"user", true},
            {"url", true},
            {"notes", true},
            {"password", false},
            {"generate", true}},
           1, 1, runEdit);

}  // namespace
}  // namespace vl::cli
