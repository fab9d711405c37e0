#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "command.h"
#include "print.h"

namespace vl::cli {

std::map<std::string, Command>& registry() {
    static std::map<std::string, Command> r;
    return r;
}

Registrar::Registrar(Command c) {
    std::string n = c.name;
    registry().emplace(std::move(n), std::move(c));
}

int fail(const Error& e) {
    return fail(e.text);
}

int fail(const std::string& text) {
    std::cerr << "error: " << terminalSafe(text) << "\n";
    return kFailed;
}

namespace {

// One line from standard input, without its line end; false at end of input.
bool readLine(SecretString& out) {
    out.clear();
    char c;
    bool any = false;
    while (std::cin.get(c)) {
        any = true;
        if (c == '\n') break;
        out.push_back(c);
    }
    if (!out.empty() && out.view().back() == '\r') {
        SecretString trimmed(out.view().substr(0, out.size() - 1));
        out = std::move(trimmed);
    }
    return any;
}

Result<SecretString> readFromTerminal(const std::string& prompt) {
    std::cerr << prompt << std::flush;
    termios old{};
    bool restore = tcgetattr(STDIN_FILENO, &old) == 0;
    if (restore) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    SecretString s;
    bool got = readLine(s);
    if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::cerr << "\n";
    if (!got) return err("no input");
    return s;
}

}  // namespace

Result<SecretString> readSecret(const std::string& prompt, bool confirm) {
    if (!isatty(STDIN_FILENO)) {
        SecretString s;
        if (!readLine(s)) return err("no input for " + prompt.substr(0, prompt.find(':')));
        return s;
    }
    auto first = readFromTerminal(prompt);
    if (!first.ok() || !confirm) return first;
    auto second = readFromTerminal("repeat " + prompt);
    if (!second.ok()) return second;
    if (!(*first == *second)) return err("the two entries do not match");
    return first;
}

Result<VaultPtr> openVault() {
    auto master = readSecret("master password: ");
    if (!master.ok()) return master.error();
    return Open(vaultPath(), master->view());
}

Result<std::int64_t> parseLength(const std::string& text) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return err("length must be a whole number from 1 to 999999, not " + text);
    std::int64_t n = std::stoll(text);
    if (n < 1) return err("length must be a whole number from 1 to 999999, not " + text);
    return n;
}

}  // namespace vl::cli
