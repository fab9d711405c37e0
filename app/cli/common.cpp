/*
 * Holds what every subcommand shares: the command registry filled by static Registrar objects,
 * error printing, secret input, vault opening and entry lookup. Secrets are read from standard
 * input, one line at a time or, on a terminal, after a prompt on standard error with echo off.
 * During that prompt EchoGuard's signal handlers restore the terminal if it is interrupted.
 * findEntry and findHistory recognise the vault's no-match error by its exact text and replace it
 * with one listing close names.
 */
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <set>

#include "command.h"
#include "print.h"
#include "search.h"
#include "vault/text.h"

namespace vl::cli {

// A function-local static exists before any Registrar in another file uses it during static
// initialisation, whatever order the translation units initialise in.
std::map<std::string, Command>& registry() {
    static std::map<std::string, Command> r;
    return r;
}

Registrar::Registrar(Command c) {
    std::string n = c.name;
    // emplace keeps the first command registered under a name; a later duplicate is silently
    // dropped.
    registry().emplace(std::move(n), std::move(c));
}

int fail(const Error& e) {
    return fail(e.text);
}

int fail(const std::string& text) {
    // Error text may hold names or messages from outside this program, so it is escaped before it
    // reaches the terminal.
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

// While echo is off, an interrupt must not leave the user's terminal blind:
// the handler puts the saved settings back and lets the signal do what it
// would have done. Only async-signal-safe calls in the handler.
termios savedTerminal{};
volatile std::sig_atomic_t echoOff = 0;
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// echoOff is checked because the handler is installed slightly before echo goes off and removed
// slightly after it comes back. Resetting to SIG_DFL before raise keeps this handler from running
// a second time.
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
        // echoOff is set before echo is switched off, so a signal arriving in between still
        // restores the saved settings.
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
    // Without a terminal there is no second reading even when confirm is set. The error names the
    // prompt up to its colon, e.g. "master password: " gives "no input for master password".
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

namespace {

bool isNoMatch(const Error& e, const std::string& query) {
    // Detection is by exact text, so any other error from Find passes through unchanged.
    return e.text == "no entry matches " + quote(query);
}

// "no entry matches %q", and the close names of `pool` when there are any.
Error noMatch(const std::string& query, const std::vector<Entry>& pool) {
    std::string text = "no entry matches " + quote(query);
    const std::vector<std::string> near = closeNames(pool, query);
    for (std::size_t i = 0; i < near.size(); ++i) {
        // The first name gets the lead-in, the last " or ", the rest ", "; e.g. two names give ";
        // did you mean "A" or "B"?".
        text += i == 0 ? "; did you mean " : i + 1 == near.size() ? " or " : ", ";
        text += quote(near[i]);
    }
    if (!near.empty()) text += "?";
    return Error{text};
}

}  // namespace

Result<Entry> findEntry(const Vault& v, const std::string& query) {
    auto e = v.Find(query);
    if (e.ok() || !isNoMatch(e.error(), query)) return e;
    auto live = v.List();
    if (!live.ok()) return e;
    return noMatch(query, *live);
}

Result<std::vector<Entry>> findHistory(const Vault& v, const std::string& query) {
    // A latestN above zero is taken to mean the query is an id with revisions, so no name lookup
    // is done.
    if (v.latestN(query) > 0) return v.History(query);
    auto e = v.Find(query);
    if (e.ok()) return v.History(e->ID);
    if (!isNoMatch(e.error(), query)) return e.error();
    auto gone = v.FindDeleted(query);
    if (gone.ok()) return v.History(gone->ID);
    if (!isNoMatch(gone.error(), query)) return gone.error();
    auto live = v.List();
    auto trash = v.Trash();
    if (!live.ok() || !trash.ok()) return gone.error();
    live->insert(live->end(), trash->begin(), trash->end());
    return noMatch(query, *live);
}

Result<std::vector<Entry>> allRevisions(const Vault& v) {
    auto live = v.List();
    if (!live.ok()) return live.error();
    auto trash = v.Trash();
    if (!trash.ok()) return trash.error();
    std::vector<std::string> ids;
    std::set<std::string_view> listed;
    for (const auto* list : {&*live, &*trash})
        for (const Entry& e : *list)
            if (listed.insert(e.ID).second) ids.push_back(e.ID);
    // Ids with no listable revision (numbered 0 or below) still have revisions.
    for (const Version& ver : v.file().Versions)
        if (listed.insert(ver.EntryID).second) ids.push_back(ver.EntryID);
    // Histories are appended in id order: live ids, then deleted ids, then ids found only among
    // the file's versions.
    std::vector<Entry> out;
    for (const std::string& id : ids) {
        auto h = v.History(id);
        if (!h.ok()) return h.error();
        for (Entry& e : *h) out.push_back(std::move(e));
    }
    return out;
}

Result<std::int64_t> parseLength(const std::string& text) {
    // Limiting the text to six digits caps the value at 999999, so stoll cannot overflow or throw.
    // "0" or "000" pass this test and are refused on the next check.
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return err("length must be a whole number from 1 to 999999, not " + text);
    std::int64_t n = std::stoll(text);
    if (n < 1) return err("length must be a whole number from 1 to 999999, not " + text);
    return n;
}

}  // namespace vl::cli
