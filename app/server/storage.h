// The server's persistent state behind one small interface, so that another
// engine can be added without touching the request handlers.
//
// Every write is durable when its call returns successfully: an answered
// registration, sign-in, push or password change survives a crash or a power
// loss. Implementations are safe for concurrent use from many threads.
//
// Failures are vl::Error values whose status is the HTTP status the handlers
// answer with: 403 refused registration code, 409 existing account or
// conflicting revision, 401 wrong credentials, 404 unknown account, 503 the
// database cannot be reached just now, 500 the engine failed (their texts are
// for the log, never for the client).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "vault/records.h"
#include "vault/result.h"

namespace vls {

// A SHA-256 digest of a secret (auth key, token, registration code).
using Digest = vl::Bytes;

struct Account {
    std::int64_t id = 0;
    std::string headerJSON;  // the header as registered or last changed, compact JSON
    Digest authHash;
};

struct NewAccount {
    std::string emailKey;  // the e-mail folded for lookup
    std::string headerJSON;
    Digest authHash;
};

class Storage {
  public:
    virtual ~Storage() = default;

    // Creates the account. Unless `openRegistration`, the code with digest
    // `codeHash` must exist and not have expired at `now`; it is consumed in
    // the same transaction (403 otherwise; the code stays when the account
    // already exists, 409).
    virtual vl::Status createAccount(const NewAccount& a, const Digest& codeHash,
                                     bool openRegistration, UnixNanos now) = 0;

    // 404 when there is no such account.
    virtual vl::Result<Account> findAccount(const std::string& emailKey) = 0;

    // Replaces header and auth hash together, only when `oldMatches` accepts
    // the stored auth hash (401 otherwise), and drops every token of the
    // account, all in one transaction.
    virtual vl::Status changeCredentials(const std::string& emailKey,
                                         const std::function<bool(const Digest&)>& oldMatches,
                                         const std::string& headerJSON, const Digest& authHash) = 0;

    // Mints a registration code; `expires` 0 means never.
    virtual vl::Status addCode(const Digest& codeHash, UnixNanos expires) = 0;

    // Records a bearer token for the account until `expires`, only while the
    // account's auth hash is still `authHash` (401 otherwise: the password
    // changed since the sign-in checked it, and the token would outlive the
    // change). Expired tokens are dropped on the way.
    virtual vl::Status addToken(const Digest& tokenHash, std::int64_t accountID,
                                const Digest& authHash, UnixNanos expires, UnixNanos now) = 0;
    // The account a live token belongs to; 401 when unknown or expired.
    virtual vl::Result<std::int64_t> tokenAccount(const Digest& tokenHash, UnixNanos now) = 0;

    // Records a revision with a server time that is `now` or, when the clock
    // stands at or behind the account's latest server time, 1 ns after it.
    // The same identity with the same blob answers the stored revision; with
    // another blob 409.
    virtual vl::Result<vl::Version> push(std::int64_t accountID, const vl::Version& v,
                                         UnixNanos now) = 0;

    // The account's revisions recorded strictly after `after` (all without
    // it), in the order recorded.
    virtual vl::Result<std::vector<vl::Version>> pull(std::int64_t accountID,
                                                      std::optional<UnixNanos> after) = 0;
};

}  // namespace vls
