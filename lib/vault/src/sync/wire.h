// The server's bodies as the sync client writes and reads them, and the
// sign-in shared by joining and re-signing-in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sync/http.h"
#include "vault/context.h"
#include "vault/records.h"
#include "vault/result.h"
#include "vault/secret.h"

namespace vl::sync {

// The login endpoint's answer.
struct loginResp {
    SecretString Token;
    Header header;
};
Status read(json::Value v, loginResp& out);

// Decodes a success answer into `out` by the JSON reading rules, in place in
// the answer's wiping buffer.
template <class T>
Decoder into(T& out) {
    return [&out](SecretString& body) -> Status {
        return json::parseInPlace(body, [&](json::Value v) { return read(v, out); });
    };
}

// A pull answer: a list of revisions (null reads as empty). A revision with an
// empty entry id or a number below 1 fails the whole answer.
Decoder intoPull(std::vector<Version>& out);

// Request bodies; members in ascending byte order of their names. They carry
// the auth key, so they are built in wiping buffers.
SecretString loginBody(const Key& auth, std::string_view email);
SecretString registerBody(const Key& auth, std::string_view code, const Header& header);
SecretString passwordBody(const Key& auth, std::string_view email, const Header& header,
                          const Key& old);

// Signs in with a master password: prelogin for the KDF parameters, derive,
// login. The parameters are checked by the derivation before anything is sent
// to the login endpoint.
struct Login {
    loginResp resp;
    Key auth;
};
Result<Login> login(const Context& ctx, std::string_view server, std::string_view email,
                    std::string_view master);

}  // namespace vl::sync
