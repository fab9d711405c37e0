#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <iterator>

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

std::string vaultPath() {
    if (const char* p = std::getenv("VL_VAULT"); p && *p) return p;
    const char* home = std::getenv("HOME");
    std::string base = home && *home ? std::string(home) : std::string();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base.empty()) return ".config/vestrel/vault.json";
    if (base == "/") return "/.config/vestrel/vault.json";
    return base + "/.config/vestrel/vault.json";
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

// While echo is off, an interrupt must not leave the user's terminal blind:
// the handler puts the saved settings back and lets the signal do what it
// would have done. Only async-signal-safe calls in the handler.
termios savedTerminal{};
volatile std::sig_atomic_t echoOff = 0;
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreEchoAndDie(int sig) {
    if (echoOff) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Installs the handler for the life of one prompt.
class EchoGuard {
  public:
    EchoGuard() {
        if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = restoreEchoAndDie;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < std::size(kPromptSignals); ++i)
            sigaction(kPromptSignals[i], &sa, &old_[i]);
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        echoOff = 1;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        active_ = true;
    }
    ~EchoGuard() {
        if (!active_) return;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        echoOff = 0;
        for (std::size_t i = 0; i < std::size(kPromptSignals); ++i)
            sigaction(kPromptSignals[i], &old_[i], nullptr);
    }
    EchoGuard(const EchoGuard&) = delete;
    EchoGuard& operator=(const EchoGuard&) = delete;

  private:
    bool active_ = false;
    struct sigaction old_[std::size(kPromptSignals)]{};
};

Result<SecretString> readFromTerminal(const std::string& prompt) {
    std::cerr << prompt << std::flush;
    SecretString s;
    bool got;
    {
        EchoGuard quiet;
        got = readLine(s);
    }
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
