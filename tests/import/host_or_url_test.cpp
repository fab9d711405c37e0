// hostOrURL: the host (with its port) of a URI reference, else the whole
// text, else "(unnamed)".
#include <gtest/gtest.h>

#include "vault/import.h"
#include "vault/vault.h"

namespace vl {
namespace {

TEST(HostOrURL, NamesFromWebsiteTexts) {
    struct Case {
        std::string text, want;
    } cases[] = {
        // A host is returned as written, with its port.
        {"https://mail.example.com/inbox?x=1#top", "mail.example.com"},
        {"https://Mail.Example.COM", "Mail.Example.COM"},
        {"http://192.168.1.1:8080/admin", "192.168.1.1:8080"},
        {"https://user:secret@host.example:8443/x", "host.example:8443"},
        {"https://[2001:db8::1]:8443/", "[2001:db8::1]:8443"},
        {"https://[fe80::1%25eth0]/", "[fe80::1%25eth0]"},
        {"https://[v1.fe80::a+en1]/", "[v1.fe80::a+en1]"},
        {"//cdn.example.net/lib.js", "cdn.example.net"},
        {"https://host.example:/path", "host.example"},  // an empty port is no port
        {"https://b%C3%BCcher.example/", "b%C3%BCcher.example"},
        {"https://bücher.example/", "bücher.example"},
        {"ftp://files.example.org", "files.example.org"},
        {"https://example.com/a b/{c}", "example.com"},
        // No host: the whole text.
        {"example.com/login", "example.com/login"},
        {"example.com", "example.com"},
        {"localhost:8080", "localhost:8080"},
        {"mailto:me@example.com", "mailto:me@example.com"},
        {"https:///only-a-path", "https:///only-a-path"},
        {"https://:443/", "https://:443/"},
        {"some words", "some words"},
        // Not a URI reference: the whole text.
        {"1password:item", "1password:item"},
        {":no-scheme", ":no-scheme"},
        {"https://exa mple.com/", "https://exa mple.com/"},
        {"https://host.example:80a/", "https://host.example:80a/"},
        {"https://a@b@c.example/", "https://a@b@c.example/"},
        {"https://bad%zzescape.example/", "https://bad%zzescape.example/"},
        {"https://host.example%2/", "https://host.example%2/"},
        {"https://[::1/", "https://[::1/"},
        {"https://[not-an-ip]/", "https://[not-an-ip]/"},
        {"https://[::1]x/", "https://[::1]x/"},
        {"https://tab\thost.example/", "https://tab\thost.example/"},
        // Nothing at all.
        {"", "(unnamed)"},
    };
    for (const auto& c : cases) EXPECT_EQ(hostOrURL(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace vl
