// The `vl` command line: a dispatcher and one file per subcommand. Each
// subcommand registers itself with VL_COMMAND; helpers here hold what every
// subcommand shares (flags, the vault path, reading secrets, printing errors).
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vault/paths.h"
#include "vault/result.h"
#include "vault/secret.h"
#include "vault/vault.h"

namespace vl::cli {

struct Flag {
    std::string name;  // without the leading "--"
    bool takesValue;
};

struct Parsed {
    std::map<std::string, std::string> values;  // flags given; "" for switches
    std::vector<std::string> positional;
    bool has(const std::string& f) const { return values.count(f) != 0; }
    std::string get(const std::string& f, std::string fallback = "") const {
        auto it = values.find(f);
        return it == values.end() ? fallback : it->second;
    }
};

struct Command {
    std::string name;
    std::string summary;  // one line for `vl --help`
    std::string help;     // the whole text for `vl CMD --help`
    std::vector<Flag> flags;
    std::size_t minArgs = 0, maxArgs = 0;  // positional arguments
    std::function<int(const Parsed&)> run;
};

std::map<std::string, Command>& registry();

struct Registrar {
    explicit Registrar(Command c);
};
#define VL_CLI_CONCAT2(a, b) a##b
#define VL_CLI_CONCAT(a, b) VL_CLI_CONCAT2(a, b)
#define VL_COMMAND(...)                                          \
    static const ::vl::cli::Registrar VL_CLI_CONCAT(vl_command_, \
                                                    __LINE__)(::vl::cli::Command{__VA_ARGS__})

// Exit statuses.
inline constexpr int kOk = 0, kFailed = 1, kUsage = 2;

// Prints "error: " + text on standard error and returns kFailed.
int fail(const Error& e);
int fail(const std::string& text);

// A secret read without echo from the terminal (asked twice when `confirm`
// and they must match), or the next line of standard input when it is not a
// terminal. Never from arguments or the environment.
Result<SecretString> readSecret(const std::string& prompt, bool confirm = false);

// Opens the vault at vaultPath() with the master password read by readSecret.
Result<VaultPtr> openVault();

// The live entry QUERY names (Vault::Find). When none matches, the error
// suggests up to three close names: no entry matches "git"; did you mean "GitHub"?
Result<Entry> findEntry(const Vault& v, const std::string& query);

// Every revision of the entry QUERY names, oldest first: its full id (a
// deleted entry too), or as findEntry, then the same among deleted entries.
Result<std::vector<Entry>> findHistory(const Vault& v, const std::string& query);

// Every revision of every entry, opened: live entries by name, then deleted
// ones by name, each entry's revisions oldest first. Fails when any revision
// does not open.
Result<std::vector<Entry>> allRevisions(const Vault& v);

// Parses a positive decimal length for --generate / gen.
Result<std::int64_t> parseLength(const std::string& text);

}  // namespace vl::cli
