// page-harness: serves the desktop page over loopback HTTP and exposes a real App to it,
// so the browser tests can drive the page against the real backend. Test-only; never part
// of vl-desktop.
//
//   page-harness --page <index.html> --vault <file>
//
// Listens on 127.0.0.1 at a random port and prints one line, "<url> <secret>". Every call
// must carry the secret in the X-Vestrel-Secret header:
//   POST /call/<Op>          body: JSON array of arguments; 200 with the JSON result, or
//                            422 with the error's text
//   GET  /control/clipboard  the in-memory clipboard as {"text":..,"secret":..}
//   POST /control/advance    body: milliseconds; moves the clipboard-wipe timer
// Vaults made by Setup use cheap key-derivation parameters. Ends when stdin closes.
#include <httplib.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>

#include "app.h"
#include "bridge.h"
#include "vault/crypto.h"
#include "vault/json.h"

namespace {

std::string hex(std::span<const std::uint8_t> b) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string jsonText(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int usage() {
    std::fprintf(stderr, "usage: page-harness --page <index.html> --vault <file>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pagePath, vaultPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view k = argv[i];
        if (k == "--page")
            pagePath = argv[i + 1];
        else if (k == "--vault")
            vaultPath = argv[i + 1];
        else
            return usage();
    }
    if (pagePath.empty() || vaultPath.empty()) return usage();
    std::ifstream in(pagePath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "error: cannot read %s\n", pagePath.c_str());
        return 1;
    }
    std::stringstream page;
    page << in.rdbuf();
    const std::string html = page.str();
    ::setenv("VL_VAULT", vaultPath.c_str(), 1);

    std::array<std::uint8_t, 24> raw{};
    vl::randomBytes(raw);
    const std::string secret = hex(raw);

    using namespace vl::desktop;
    auto clipboard = std::make_shared<MemoryClipboard>();
    auto timer = std::make_shared<ManualTimer>();
    AppOptions options;
    options.clipboard = clipboard;
    options.timer = timer;
    vl::KDF fast;
    fast.Salt.resize(16);
    vl::randomBytes(fast.Salt);
    fast.Time = 1;
    fast.MemKiB = 64;
    fast.Threads = 1;
    options.kdf = fast;
    App app(std::move(options));
    app.startup(vl::Context::background());

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(8); };
    auto authorised = [&secret](const httplib::Request& req, httplib::Response& res) {
        if (sameText(req.get_header_value("X-Vestrel-Secret"), secret)) return true;
        res.status = 403;
        res.set_content("forbidden", "text/plain");
        return false;
    };
    server.Get("/", [&html](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(html, "text/html; charset=utf-8");
    });
    server.Post(R"(/call/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res)) return;
        auto out = dispatch(app, req.matches[1].str(), req.body);
        if (out) {
            // The test harness hands the reply to the HTTP library, which keeps its own copy.
            res.set_content(out->data(), out->size(), "application/json");
        } else {
            res.status = 422;
            res.set_content(out.error().text, "text/plain; charset=utf-8");
        }
    });
    server.Get("/control/clipboard", [&](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res)) return;
        auto text = clipboard->text(vl::Context::background());
        std::string body = "{\"text\":" + jsonText(text ? *text : std::string()) +
                           ",\"secret\":" + (clipboard->secret() ? "true" : "false") + "}";
        res.set_content(body, "application/json");
    });
    server.Post("/control/advance", [&](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res)) return;
        long long ms = 0;
        auto [end, ec] = std::from_chars(req.body.data(), req.body.data() + req.body.size(), ms);
        if (ec != std::errc() || end != req.body.data() + req.body.size() || ms < 0) {
            res.status = 400;
            res.set_content("milliseconds expected", "text/plain");
            return;
        }
        timer->advance(std::chrono::milliseconds(ms));
        res.set_content("null", "application/json");
    });

    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "error: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("http://127.0.0.1:%d/ %s\n", port, secret.c_str());
    std::fflush(stdout);
    std::thread watcher([&server] {
        // The test closes our stdin (or ends) when it is done.
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        server.stop();
    });
    server.listen_after_bind();
    watcher.join();
    return 0;
}
