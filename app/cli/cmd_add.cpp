/*
 * Implements `vl add`: it checks the name, opens the vault, fills a new Item from the options, and
 * takes the password from generatePassword or readSecret. It then saves the item with Put under an
 * empty id and prints the id that Put returns.
 */
#include <iostream>

#include "command.h"
#include "vault/generate.h"

namespace vl::cli {
namespace {

int runAdd(const Parsed& p) {
    // A --name given as an empty string is refused like a missing one, before the vault is opened.
    if (!p.has("name") || p.get("name").empty()) return fail("--name is required");
    auto v = openVault();
    if (!v.ok()) return fail(v.error());
    Item item;
    item.Name = p.get("name");
    item.Username = p.get("user");
    item.URL = p.get("url");
    item.Notes = p.get("notes");
    if (p.has("generate")) {
        auto n = parseLength(p.get("generate"));
        if (!n.ok()) return fail(n.error());
        item.Password = generatePassword(*n);
    } else {
        // This is reached only after openVault succeeded; the usage text says that without a
        // terminal this is the next line of input.
        auto pw = readSecret("password for " + item.Name + ": ");
        if (!pw.ok()) return fail(pw.error());
        item.Password = std::move(*pw);
    }
    // The empty id asks Put for a new entry, unlike `vl edit`, which passes the found id.
    auto r = (*v)->Put("", item);
    if (!r.ok()) return fail(r.error());
    std::cout << r->id << "\n";
    return kOk;
}

VL_COMMAND("add", "add an entry",
           "usage: vl add --name NAME [--user U] [--url URL] [--notes TEXT] [--generate LEN]\n\n"
           "Adds an entry and prints its id. The password is generated with --generate, or\n"
           "read like the master password: without echo, or as the next line of input.\n",
           {{"name", true}, {"user", true}, {"url", true}, {"notes", true}, {"generate", true}}, 0,
           0, runAdd);

}  // namespace
}  // namespace vl::cli
