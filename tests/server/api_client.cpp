/*
 * Test support for the server tests: helpers that make random accounts and revisions, JSON request
 * bodies written with the vault's Writer, and ApiClient, which wraps one httplib client (plain or
 * TLS) with keep-alive. Every request passes through send; get and put add a bearer token when one
 * is given, and registerAccount, login, push and pull are built on post, get and put. A failed
 * connection gives an Answer with status 0 rather than an exception. pull records a bad answer as
 * a gtest failure and still returns whatever decoded.
 */
#include "api_client.h"

#include <gtest/gtest.h>

#include "vault/crypto.h"
#include "vault/json.h"

namespace vl::test {

std::string Answer::header(const std::string& name) const {
    auto it = headers.find(name);
    // A missing header gives an empty string.
    return it == headers.end() ? "" : it->second;
}

vl::Bytes randomBytes(std::size_t n) {
    vl::Bytes b(n);
    vl::randomBytes(b);
    return b;
}

TestAccount::TestAccount(std::string email) {
    header.Email = std::move(email);
    // A random salt and small cost values keep the client's key derivation cheap.
    header.Kdf = vl::KDF{randomBytes(16), 1, 8, 1};
    header.WrappedKey = randomBytes(72);
    // 32 bytes, the size the server accepts; the tests use 16 and 8 bytes as wrong sizes.
    auth = randomBytes(32);
}

vl::Version makeVersion(std::string entryID, std::int64_t n, std::size_t size) {
    vl::Version v;
    v.EntryID = std::move(entryID);
    v.N = n;
    v.Blob = randomBytes(size);
    v.CreatedAt = vl::Time::nowUTC();
    return v;
}

std::string registerBody(const vl::Bytes& auth, const std::string& code, const vl::Header& h) {
    vl::json::Writer w;
    w.beginObject();
    w.key("auth");
    w.bytes(auth);
    w.key("code");
    w.string(code);
    w.key("header");
    vl::write(w, h);
    w.endObject();
    return w.take();
}

std::string loginBody(const vl::Bytes& auth, const std::string& email) {
    vl::json::Writer w;
    w.beginObject();
    w.key("auth");
    w.bytes(auth);
    w.key("email");
    w.string(email);
    w.endObject();
    return w.take();
}

// auth and h are the credentials to install; old is the account's current auth key, which the
// server checks before replacing anything.
std::string passwordBody(const vl::Bytes& auth, const std::string& email, const vl::Header& h,
                         const vl::Bytes& old) {
    vl::json::Writer w;
    w.beginObject();
    w.key("auth");
    w.bytes(auth);
    w.key("email");
    w.string(email);
    w.key("header");
    vl::write(w, h);
    w.key("old");
    w.bytes(old);
    w.endObject();
    return w.take();
}

// Keep-alive lets one ApiClient reuse its connection across calls.
ApiClient::ApiClient(int port) : cli_(std::make_unique<httplib::ClientImpl>("127.0.0.1", port)) {
    cli_->set_keep_alive(true);
    cli_->set_tcp_nodelay(true);
    cli_->set_read_timeout(20);
}

// httplib::SSLClient is stored through its ClientImpl base, so the other methods work the same
// over TLS. Only the certificate in caFile is trusted.
ApiClient::ApiClient(int port, const std::string& caFile) {
    auto tls = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    tls->set_ca_cert_path(caFile.c_str());
    tls->enable_server_certificate_verification(true);
    cli_ = std::move(tls);
    cli_->set_keep_alive(true);
    cli_->set_tcp_nodelay(true);
    cli_->set_read_timeout(20);
}

Answer ApiClient::send(const std::string& method, const std::string& path, const std::string& body,
                       const httplib::Headers& headers) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = headers;
    // No Content-Type: the server must read bodies without one.
    req.body = body;
    auto res = cli_->send(req);
    // No response gives a default Answer with status 0, which is how the tests detect a server
    // that is gone or unreachable.
    if (!res) return {};
    return Answer{res->status, res->body, res->headers};
}

Answer ApiClient::get(const std::string& path, const std::string& token) {
    httplib::Headers h;
    // An empty token sends no Authorization header, so the call is unauthenticated.
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return send("GET", path, "", h);
}

Answer ApiClient::post(const std::string& path, const std::string& body) {
    return send("POST", path, body);
}

Answer ApiClient::put(const std::string& path, const std::string& body, const std::string& token) {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return send("PUT", path, body, h);
}

Answer ApiClient::registerAccount(const TestAccount& a, const std::string& code) {
    return post("/v1/register", registerBody(a.auth, code, a.header));
}

std::optional<std::string> ApiClient::login(const TestAccount& a) {
    auto r = post("/v1/login", loginBody(a.auth, a.header.Email));
    // Any status other than 200, or a body without a non-empty "token" field, gives nullopt.
    if (r.status != 200) return std::nullopt;
    std::string token;
    auto st = vl::json::parse(r.body, [&](vl::json::Value v) {
        return vl::json::readObject(
            v, {"token"}, [&](std::size_t, vl::json::Value t) { return vl::json::read(t, token); });
    });
    if (!st || token.empty()) return std::nullopt;
    return token;
}

Answer ApiClient::push(const std::string& token, const vl::Version& v) {
    return put("/v1/versions", vl::json::encode(v), token);
}

std::vector<vl::Version> ApiClient::pull(const std::string& token, const std::string& afterQuery) {
    std::string path = "/v1/versions";
    // afterQuery is appended as given, so it must already be escaped, for example with
    // escapeQuery.
    if (!afterQuery.empty()) path += "?after=" + afterQuery;
    auto r = get(path, token);
    std::vector<vl::Version> out;
    // EXPECT rather than ASSERT: the test is marked failed, but the caller still gets a list,
    // possibly empty.
    EXPECT_EQ(r.status, 200) << r.body;
    auto st = vl::json::decode(r.body, out);
    EXPECT_TRUE(st.ok()) << r.body;
    return out;
}

std::string escapeQuery(const std::string& s) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Unreserved characters stay, a space becomes '+', and anything else becomes %XX with
        // upper-case hex: for example, "a b@c" becomes "a+b%40c".
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace vl::test
