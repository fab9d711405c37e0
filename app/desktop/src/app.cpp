#include "app.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "vault/crypto.h"
#include "vault/paths.h"
#include "vault/sync.h"

namespace vl::desktop {
namespace {

Key fingerprint(const Key& salt, std::string_view text) {
    SecretBytes in(salt.bytes().begin(), salt.bytes().end());
    in.insert(in.end(), text.begin(), text.end());
    return hk(in, "vl-desktop clipboard fingerprint");
}

}  // namespace

// One open vault and the mutex that serialises every use of it.
struct App::Held {
    std::mutex use;
    VaultPtr vault;
};

App::App(AppOptions options) : opt_(std::move(options)) {
    if (!opt_.clipboard) std::abort();  // programmer error: App needs a clipboard
    if (!opt_.timer) opt_.timer = std::make_shared<ThreadTimer>();
}

App::~App() = default;

void App::startup(const Context& ctx) {
    std::lock_guard lock(mu_);
    ctx_ = ctx;
}

Context App::context() const {
    std::lock_guard lock(mu_);
    // Before startup has run there is no shell context; a root one stands in.
    return ctx_ ? *ctx_ : Context::background();
}

std::shared_ptr<App::Held> App::take() const {
    std::lock_guard lock(mu_);
    return slot_;
}

void App::put(std::shared_ptr<Held> held) {
    std::shared_ptr<Held> old;
    {
        std::lock_guard lock(mu_);
        old = std::exchange(slot_, std::move(held));
    }
    // `old` goes out of scope here, outside the slot's lock: the vault is
    // destroyed (and its keys wiped) when no running operation holds it.
}

std::string App::path() {
    return vaultPath();
}

Status App::need() const {
    if (!take()) return err("locked");
    return {};
}

bool App::Exists() const {
    struct stat st {};
    return ::stat(path().c_str(), &st) == 0;
}

Status App::Unlock(std::string_view master) {
    auto opened = Open(path(), master);
    if (!opened) {
        put(nullptr);
        return opened.error();
    }
    auto held = std::make_shared<Held>();
    held->vault = std::move(opened).value();
    put(std::move(held));
    return {};
}

Status App::Setup(std::string_view email, std::string_view master, std::string_view server,
                  std::string_view code, bool join) {
    const std::string where = path();
    if (join) {
        // The registration code is not used when joining.
        VaultResult joined = Join(context(), where, server, email, master);
        std::shared_ptr<Held> held;
        if (joined.vault) {
            held = std::make_shared<Held>();
            held->vault = std::move(joined.vault);
        }
        put(std::move(held));
        if (joined.error) return *joined.error;
        return {};
    }

    const KDF* kdf = opt_.kdf ? &*opt_.kdf : nullptr;
    VaultResult created = Create(where, email, master, server, kdf);
    std::shared_ptr<Held> held;
    std::unique_lock<std::mutex> use;
    if (created.vault) {
        held = std::make_shared<Held>();
        held->vault = std::move(created.vault);
        // Registration goes first: no other call uses the new vault before it.
        use = std::unique_lock(held->use);
    }
    put(held);
    if (created.error) return *created.error;
    if (server.empty() || !held) return {};  // local-only: a code given with it is not used
    // The vault stays open when registration fails; its file records the server.
    return vl::Register(*held->vault, context(), code);
}

void App::Lock() {
    put(nullptr);
}

Result<std::vector<View>> App::List() {
    auto held = take();
    if (!held) return err("locked");
    std::lock_guard use(held->use);
    VL_TRY(held->vault->Refresh());
    auto entries = held->vault->List();
    if (!entries) return entries.error();
    std::vector<View> out;
    out.reserve(entries->size());
    for (const Entry& e : *entries) out.push_back(view(e, false));
    return out;
}

Result<View> App::Get(std::string_view query) {
    auto held = take();
    if (!held) return err("locked");
    std::lock_guard use(held->use);
    VL_TRY(held->vault->Refresh());
    auto found = held->vault->Find(query);
    if (!found) return found.error();
    return view(*found, true);
}

Result<std::vector<View>> App::History(std::string_view id) {
    auto held = take();
    if (!held) return err("locked");
    std::lock_guard use(held->use);
    VL_TRY(held->vault->Refresh());
    auto revisions = held->vault->History(id);
    if (!revisions) return revisions.error();
    std::vector<View> out;
    out.reserve(revisions->size());
    for (const Entry& e : *revisions) out.push_back(view(e, true));
    return out;
}

Result<std::string> App::Save(std::string_view id, std::string_view name, std::string_view username,
                              std::string_view password, std::string_view url,
                              std::string_view notes) {
    auto held = take();
    if (!held) return err("locked");
    std::lock_guard use(held->use);
    VL_TRY(held->vault->Refresh());
    Vault& v = *held->vault;
    Item item;
    item.Name = name;
    item.Username = username;
    item.Password = password;
    item.URL = url;
    item.Notes = notes;
    auto put = v.Put(id, item);
    // The revision is in the file (or at least in memory) either way; the
    // quiet synchronisation runs whatever the outcome of the write.
    if (!v.Server().empty()) sync(v);
    if (!put) return put.error();
    return put->id;
}

Status App::Delete(std::string_view query) {
    auto held = take();
    if (!held) return err("locked");
    std::lock_guard use(held->use);
    VL_TRY(held->vault->Refresh());
    Vault& v = *held->vault;
    auto found = v.Find(query);
    if (!found) return found.error();
    Item tombstone;
    tombstone.Name = found->item.Name;
    tombstone.Deleted = true;
    auto put = v.Put(found->ID, tombstone);
    if (!v.Server().empty()) sync(v);
    if (!put) return put.error();
    return {};
}

Result<std::string> App::Sync() {
    auto held = take();
    if (!held) return err("locked");
    std::lock_guard use(held->use);
    VL_TRY(held->vault->Refresh());
    Vault& v = *held->vault;
    if (v.Server().empty()) return std::string("local-only vault");
    SyncCounts counts = vl::Sync(v, context());
    if (counts.error) return *counts.error;
    return "pushed " + itoa(counts.pushed) + ", pulled " + itoa(counts.pulled);
}

void App::sync(Vault& v) const {
    Context bounded = context().withTimeout(opt_.quietSyncDeadline);
    // The outcome is dropped: a failed synchronisation is repaired by the next.
    (void)vl::Sync(v, bounded);
    bounded.cancel();
}

Status App::Copy(std::string_view text, bool secret) {
    const Context ctx = context();
    auto clipboard = opt_.clipboard;
    VL_TRY(clipboard->setText(ctx, text, secret));
    if (!secret) return {};
    // The wipe holds only the clipboard and a salted fingerprint of the
    // text, so it can fire after the vault is locked, nothing cancels it,
    // and no copy of the password waits in memory until then.
    auto salt = std::make_shared<Key>(Key::random());
    auto copied = std::make_shared<Key>(fingerprint(*salt, text));
    opt_.timer->after(opt_.wipeAfter, [clipboard, ctx, salt, copied] {
        auto now = clipboard->text(ctx);
        std::string current = now ? std::move(now).value() : std::string();
        const Key seen = fingerprint(*salt, current);
        if (std::ranges::equal(seen.bytes(), copied->bytes())) {
            (void)clipboard->setText(ctx, "", false);
        }
        wipe(current.data(), current.capacity());
    });
    return {};
}

SecretString App::Generate(std::int64_t n) const {
    return generatePassword(n);
}

std::string itoa(std::int64_t n) {
    return std::to_string(n);
}

}  // namespace vl::desktop
