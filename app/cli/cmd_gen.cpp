/*
 * Implements `vl gen`: it prints one password from generatePassword, of the length given if that
 * passes parseLength; no vault is opened.
 */
#include <iostream>

#include "command.h"
#include "vault/generate.h"

namespace vl::cli {
namespace {

int runGen(const Parsed& p) {
    // This is the length used when no argument is given.
    std::int64_t n = 24;
    if (!p.positional.empty()) {
        auto len = parseLength(p.positional[0]);
        if (!len.ok()) return fail(len.error());
        n = *len;
    }
    std::cout << generatePassword(n).view() << "\n";
    return kOk;
}

VL_COMMAND("gen", "print a random password",
           "usage: vl gen [LEN]\n\n"
           "Prints a random password of LEN characters (24 by default) drawn without bias\n"
           "from letters, digits and !@#$%^&*-_=+, leaving out the look-alikes l, I, O, 0, 1.\n",
           {}, 0, 1, runGen);

}  // namespace
}  // namespace vl::cli
