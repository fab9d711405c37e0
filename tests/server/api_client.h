// Test support: a client for the server's endpoints over real HTTP(S) on
// loopback, with bodies built by the vault's JSON codec.
#pragma once

#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vault/records.h"

namespace vl::test {

struct Answer {
    int status = 0;  // 0: no answer (connection failed)
    std::string body;
    std::string header(const std::string& name) const;
    httplib::Headers headers;
};

// A plausible account: random auth key and wrapped key, cheap KDF values.
struct TestAccount {
    vl::Header header;
    vl::Bytes auth;
    explicit TestAccount(std::string email);
};

vl::Bytes randomBytes(std::size_t n);
// A revision with a random blob of `size` bytes.
vl::Version makeVersion(std::string entryID, std::int64_t n, std::size_t size = 64);

std::string registerBody(const vl::Bytes& auth, const std::string& code, const vl::Header& h);
std::string loginBody(const vl::Bytes& auth, const std::string& email);
std::string passwordBody(const vl::Bytes& auth, const std::string& email, const vl::Header& h,
                         const vl::Bytes& old);

class ApiClient {
  public:
    // Plain HTTP to 127.0.0.1:port.
    explicit ApiClient(int port);
    // HTTPS to 127.0.0.1:port, trusting only the certificate in `caFile`.
    ApiClient(int port, const std::string& caFile);

    Answer get(const std::string& path, const std::string& token = "");
    Answer post(const std::string& path, const std::string& body);
    Answer put(const std::string& path, const std::string& body, const std::string& token = "");
    Answer send(const std::string& method, const std::string& path, const std::string& body,
                const httplib::Headers& headers = {});

    Answer registerAccount(const TestAccount& a, const std::string& code = "");
    // The token of a successful sign-in, else nothing.
    std::optional<std::string> login(const TestAccount& a);
    Answer push(const std::string& token, const vl::Version& v);
    // Pulls and decodes; fails the test when the answer is not a 200 list.
    std::vector<vl::Version> pull(const std::string& token, const std::string& afterQuery = "");

  private:
    std::unique_ptr<httplib::ClientImpl> cli_;
};

// "2026-01-02T03%3A04%3A05%2B01%3A00": query escaping of an instant.
std::string escapeQuery(const std::string& s);

}  // namespace vl::test
