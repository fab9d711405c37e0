// `vl`: the vault library for terminals and scripts.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <iostream>

#include "command.h"

namespace vl::cli {
namespace {

// Commands appear in std::map order, which is alphabetical. Names are padded to 10 columns, e.g.
// "sync" gets six spaces, and longer names get none.
void printOverview(std::ostream& os) {
    os << "usage: vl COMMAND [options]\n\n"
          "Vestrel's command line: the vault at $VL_VAULT, or ~/.config/vestrel/vault.json.\n"
          "The master password is read from the terminal without echo, or as the first line\n"
          "of standard input when it is not a terminal; never from arguments.\n\ncommands:\n";
    for (const auto& [name, c] : registry()) {
        os << "  " << name;
        for (std::size_t i = name.size(); i < 10; ++i) os << ' ';
        os << c.summary << "\n";
    }
    os << "\n'vl COMMAND --help' explains one command. Errors print one line \"error: ...\" on\n"
          "standard error and exit 1; usage errors exit 2.\n";
}

// Starts at argv[2] because argv[1] is the command name. After "--" every word is positional. A
// flag's value comes after "=" or from the next argument, and a repeated flag keeps its last
// value.
Result<Parsed> parseArgs(const Command& c, int argc, char** argv) {
    Parsed p;
    bool flagsDone = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (!flagsDone && a == "--") {
            flagsDone = true;
            continue;
        }
        // Only words longer than "--" that start with it count as flags; single-dash words such as
        // "-x" become positional.
        if (!flagsDone && a.size() > 2 && a.rfind("--", 0) == 0) {
            std::string name = a.substr(2), value;
            bool inlineValue = false;
            if (auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inlineValue = true;
            }
            const Flag* f = nullptr;
            for (const Flag& x : c.flags)
                if (x.name == name) f = &x;
            if (!f) return err("unknown option --" + name);
            if (f->takesValue && !inlineValue) {
                if (i + 1 >= argc) return err("option --" + name + " needs a value");
                // The next word is taken as the value even when it looks like a flag itself.
                value = argv[++i];
            } else if (!f->takesValue && inlineValue) {
                return err("option --" + name + " takes no value");
            }
            p.values[name] = value;
            continue;
        }
        p.positional.push_back(a);
    }
    if (p.positional.size() < c.minArgs || p.positional.size() > c.maxArgs)
        return err("wrong number of arguments");
    return p;
}

}  // namespace
}  // namespace vl::cli

int main(int argc, char** argv) {
    using namespace vl::cli;
    // Decrypted entries and keys must not end up in a core file, and other
    // processes of the same user may not attach to read them.
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    if (argc < 2) {
        printOverview(std::cerr);
        return kUsage;
    }
    std::string name = argv[1];
    // Asking for help with the command word prints to standard output and succeeds. Giving no
    // command prints the same text to standard error with status 2.
    if (name == "--help" || name == "-h" || name == "help") {
        printOverview(std::cout);
        return kOk;
    }
    auto it = registry().find(name);
    if (it == registry().end()) {
        std::cerr << "vl: unknown command \"" << name << "\"; see 'vl --help'\n";
        return kUsage;
    }
    const Command& c = it->second;
    // --help is looked for before parsing, so it works even with wrong arguments or unknown
    // options, but only ahead of "--".
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") break;
        if (a == "--help" || a == "-h") {
            std::cout << c.help;
            return kOk;
        }
    }
    auto parsed = parseArgs(c, argc, argv);
    if (!parsed.ok()) {
        // A usage error prints the reason and then the command's full help, both on standard
        // error.
        std::cerr << "vl " << name << ": " << parsed.error().text << "\n\n" << c.help;
        return kUsage;
    }
    // The subcommand's return value becomes the process exit status.
    return c.run(*parsed);
}
