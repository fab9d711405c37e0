// Devices of one account on a real vl-server: the fixture every end-to-end
// sync test builds on. Each test gets its own server, data directory and
// proxy (see proxy.h) in front of the server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "server_process.h"
#include "support/proxy.h"
#include "test_vault.h"
#include "vault/sync.h"
#include "vault/vault.h"

namespace vl::test {

inline constexpr std::string_view kMaster = "correct horse battery staple";
inline constexpr std::string_view kEmail = "alice@example.com";

Item item(std::string name, std::string notes = {}, std::string password = {});
Item tombstone(std::string name);

// (entry id, number, blob, server time) of every revision, sorted: two
// devices that agree hold the same set.
using RevisionKey = std::tuple<std::string, std::int64_t, Bytes>;
std::vector<RevisionKey> revisionSet(const Vault& v);

// The newest item of an entry (from its history).
Item current(const Vault& v, const std::string& id);

class Devices : public ::testing::Test {
  protected:
    void SetUp() override;

    // A vault at dir/<name> registered with the account through `address`
    // (the proxy by default).
    VaultPtr create(const std::string& name, std::string address = {},
                    std::string email = std::string(kEmail));
    // A vault that joined the account through `address` (the proxy by default).
    VaultPtr join(const std::string& name, std::string address = {},
                  std::string email = std::string(kEmail));
    // Puts an item and returns the entry id; fails the test on error.
    std::string put(Vault& v, const std::string& id, const Item& it);
    // Syncs and expects success with the given counts.
    void syncExpect(Vault& v, int pushed, int pulled);

    Context ctx = Context::background();
    TempDir dir;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<Proxy> proxy;
};

}  // namespace vl::test
