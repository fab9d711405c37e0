// App: the one object whose operations the page calls.
//
// App holds the shell's context and the open-vault slot: at most one unlocked
// Vault. Unlock and Setup replace the slot as a whole; Lock and a failed
// Unlock empty it. The entry operations (List, Get, History, Save, Delete,
// Sync) answer "locked" while it is empty.
//
// Thread-safety: every operation may be called from any thread, and calls
// overlap. Each operation takes the slot once, at its start, and works on
// that vault to its end, even when Lock or Unlock replaces the slot
// meanwhile. A Vault takes no locks of its own, so App gives each open vault
// a mutex held around every use of it: a read waits while a write (with its
// quiet synchronisation) changes the vault. Operations that need no vault
// (Exists, Copy, Generate, ...) never wait for one. A vault dropped from the
// slot is destroyed, wiping its keys, when the last operation using it ends.
//
// Other programs (`vl` in a terminal, a timer's `vl sync`) may save the same
// vault file. Every entry operation first takes in what they saved (a cheap
// check of the file's identity when nothing changed), so a list shown after
// `vl add` holds the new entry; that check's errors (an unreadable file, a
// master password changed by another program) are the operation's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "vault/context.h"
#include "vault/generate.h"
#include "vault/records.h"
#include "vault/result.h"
#include "vault/vault.h"
#include "vault/view.h"

namespace vl::desktop {

// The generator's 69 characters: no l, I, O, 0 or 1.
inline constexpr std::string_view kAlphabet = kPasswordAlphabet;

struct AppOptions {
    std::shared_ptr<Clipboard> clipboard;  // required
    std::shared_ptr<Timer> timer;          // the wipe timer; a ThreadTimer when empty
    std::chrono::steady_clock::duration wipeAfter = std::chrono::seconds(30);
    std::chrono::steady_clock::duration quietSyncDeadline = std::chrono::seconds(20);
    // Key-derivation parameters for vaults that Setup creates. Tests only:
    // the program leaves it empty and Create picks fresh product parameters.
    std::optional<KDF> kdf;
};

class App {
  public:
    explicit App(AppOptions options);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // -- internal
    void startup(const Context& ctx);
    // VL_VAULT when set and not empty, else $HOME/.config/vestrel/vault.json
    // (relative to the working directory when no home directory is known).
    static std::string path();
    Status need() const;

    // -- vault access
    bool Exists() const;
    Status Unlock(std::string_view master);
    Status Setup(std::string_view email, std::string_view master, std::string_view server,
                 std::string_view code, bool join);
    void Lock();

    // -- entries
    Result<std::vector<View>> List();
    Result<View> Get(std::string_view query);
    Result<std::vector<View>> History(std::string_view id);
    Result<std::string> Save(std::string_view id, std::string_view name, std::string_view username,
                             std::string_view password, std::string_view url,
                             std::string_view notes);
    Status Delete(std::string_view query);
    Result<std::string> Sync();

    // -- clipboard and generator
    Status Copy(std::string_view text, bool secret);
    // n characters drawn uniformly from kAlphabet; empty for n <= 0.
    SecretString Generate(std::int64_t n) const;

  private:
    struct Held;
    std::shared_ptr<Held> take() const;
    void put(std::shared_ptr<Held> held);
    Context context() const;
    // Runs one synchronisation under a deadline and drops its outcome.
    void sync(Vault& v) const;
    void wipeIfUnchanged(const SecretString& copied) const;

    AppOptions opt_;
    mutable std::mutex mu_;  // guards ctx_ and slot_, never held during work
    std::optional<Context> ctx_;
    std::shared_ptr<Held> slot_;
};

// Decimal text of n.
std::string itoa(std::int64_t n);

}  // namespace vl::desktop
