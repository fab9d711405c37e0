/*
 * Provides item builders and fixture methods that create, join, write to and sync vaults on a
 * vl-server reached through a Proxy. SetUp starts the server process and puts the proxy in front
 * of it, so create and join use the proxy's base when no address is given. Failures are reported
 * through gtest expectations rather than thrown, so a test keeps going with whatever value came
 * back.
 */
#include "support/devices.h"

#include <algorithm>

namespace vl::test {

Item item(std::string name, std::string notes, std::string password) {
    Item it;
    it.Name = std::move(name);
    it.Notes = std::move(notes);
    it.Password = std::move(password);
    return it;
}

Item tombstone(std::string name) {
    Item it;
    it.Name = std::move(name);
    it.Deleted = true;
    return it;
}

// Sorting makes the result independent of the order in which versions are stored, so two vaults
// holding the same revisions compare equal.
std::vector<RevisionKey> revisionSet(const Vault& v) {
    std::vector<RevisionKey> out;
    for (const Version& r : v.file().Versions) out.emplace_back(r.EntryID, r.N, r.Blob);
    std::sort(out.begin(), out.end());
    return out;
}

// The newest item is the last element of the entry's history; on error the test fails and an empty
// Item comes back.
Item current(const Vault& v, const std::string& id) {
    auto h = v.History(id);
    if (!h.ok()) {
        ADD_FAILURE() << "history of " << id << ": " << h.error().text;
        return {};
    }
    return h->back().item;
}

// GTEST_SKIP in SetUp skips the test body when no server binary was built in.
void Devices::SetUp() {
    if (!haveServer()) GTEST_SKIP() << "built without vl-server";
    server = std::make_unique<ServerProcess>(dir.file("server"), openServerFlags());
    proxy = std::make_unique<Proxy>(server->port());
}

VaultPtr Devices::create(const std::string& name, std::string address, std::string email) {
    if (address.empty()) address = proxy->base();
    KDF kdf = fastKDF();
    VaultResult r = Create(dir.file(name), email, kMaster, address, &kdf);
    EXPECT_FALSE(r.error) << r.error->text;
    Status reg = Register(*r.vault, ctx, "");
    EXPECT_TRUE(reg.ok()) << reg.error().text;
    return std::move(r.vault);
}

VaultPtr Devices::join(const std::string& name, std::string address, std::string email) {
    if (address.empty()) address = proxy->base();
    VaultResult r = Join(ctx, dir.file(name), address, email, kMaster);
    EXPECT_TRUE(r.vault != nullptr);
    EXPECT_FALSE(r.error) << r.error->text;
    return std::move(r.vault);
}

std::string Devices::put(Vault& v, const std::string& id, const Item& it) {
    auto r = v.Put(id, it);
    EXPECT_TRUE(r.ok()) << r.error().text;
    return r.ok() ? r->id : std::string();
}

void Devices::syncExpect(Vault& v, int pushed, int pulled) {
    SyncCounts c = Sync(v, ctx);
    ASSERT_FALSE(c.error) << c.error->text;
    EXPECT_EQ(c.pushed, pushed);
    EXPECT_EQ(c.pulled, pulled);
}

}  // namespace vl::test
