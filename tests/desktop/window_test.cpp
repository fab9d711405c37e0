// The real vl-desktop: without a display, and driven through WebKitWebDriver
// on an Xvfb display (the test runs under xvfb-run).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <simdjson.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vault/json.h"

extern char** environ;

namespace {

std::string binary() {
    const char* b = std::getenv("VL_DESKTOP_BIN");
    return b != nullptr ? b : "";
}

struct Spawned {
    pid_t pid = -1;
    int stderrFd = -1;
};

// Starts argv with the given environment, its standard error on a pipe.
Spawned spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    Spawned s;
    int err[2];
    if (pipe(err) != 0) return s;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (auto& x : a) argv.push_back(x.data());
    argv.push_back(nullptr);
    for (auto& x : e) envp.push_back(x.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&s.pid, a[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
        s.pid = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    close(err[1]);
    s.stderrFd = err[0];
    return s;
}

std::string readAll(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

std::vector<std::string> environmentWithout(std::initializer_list<std::string_view> names) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view kv(*e);
        bool drop = false;
        for (auto n : names) drop |= kv.substr(0, n.size() + 1) == std::string(n) + "=";
        if (!drop) out.emplace_back(kv);
    }
    return out;
}

TEST(NoDisplay, PrintsOneErrorLineAndFails) {
    ASSERT_FALSE(binary().empty());
    auto env = environmentWithout({"DISPLAY", "WAYLAND_DISPLAY"});
    Spawned p = spawn({binary()}, env);
    ASSERT_GT(p.pid, 0);
    const std::string err = readAll(p.stderrFd);
    int status = 0;
    waitpid(p.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    EXPECT_EQ(err, "error: cannot open display\n");
}

int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// A WebDriver session with vl-desktop --automation, on loopback only.
class WebDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(binary().empty());
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        dir_ =
            std::filesystem::temp_directory_path() / ("vl-desktop-wd-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        const int port = freeLoopbackPort();
        auto env = environmentWithout({"VL_VAULT"});
        env.push_back("VL_VAULT=" + (dir_ / "vault.json").string());
        driver_ =
            spawn({"WebKitWebDriver", "--host=127.0.0.1", "--port=" + std::to_string(port)}, env);
        ASSERT_GT(driver_.pid, 0);
        http_ = std::make_unique<httplib::Client>("127.0.0.1", port);
        http_->set_read_timeout(60, 0);
        // Wait for the driver to listen; it is a separate process, so poll.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!http_->Get("/status")) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "WebKitWebDriver did not start";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string caps =
            R"({"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":)";
        vl::json::appendQuoted(caps, binary());
        caps += R"(,"args":["--automation"]}}}})";
        auto r = http_->Post("/session", caps, "application/json");
        ASSERT_TRUE(r) << "no answer to new session";
        ASSERT_EQ(r->status, 200) << r->body;
        session_ = std::string(member(r->body, "sessionId"));
        ASSERT_FALSE(session_.empty()) << r->body;
    }

    void TearDown() override {
        if (!session_.empty()) http_->Delete("/session/" + session_);
        if (driver_.pid > 0) {
            kill(driver_.pid, SIGTERM);
            waitpid(driver_.pid, nullptr, 0);
            close(driver_.stderrFd);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The text of a string member of the answer's "value".
    std::string member(const std::string& body, const char* name) {
        simdjson::dom::parser p;
        auto doc = p.parse(body);
        std::string_view s;
        if (doc["value"][name].get(s)) return "";
        return std::string(s);
    }

    // Runs an async script; returns the raw JSON of its "value".
    std::string executeAsync(const std::string& script) {
        std::string body = R"({"script":)";
        vl::json::appendQuoted(body, script);
        body += R"(,"args":[]})";
        auto r = http_->Post("/session/" + session_ + "/execute/async", body, "application/json");
        if (!r) return "<no answer>";
        simdjson::dom::parser p;
        auto doc = p.parse(r->body);
        simdjson::dom::element value;
        if (doc["value"].get(value)) return r->body;
        return simdjson::minify(value);
    }

    std::filesystem::path dir_;
    Spawned driver_;
    std::unique_ptr<httplib::Client> http_;
    std::string session_;
};

TEST_F(WebDriver, PageBootsAndReachesTheBackend) {
    // The page's own load, then a round of bridge calls from page script.
    const std::string booted = executeAsync(R"JS(
        const done = arguments[0];
        const ready = () => document.readyState === "complete"
            ? Promise.resolve() : new Promise(r => addEventListener("load", r));
        ready().then(async () => {
            const app = window.vestrel && window.vestrel.app;
            const out = {title: document.title, url: location.href,
                         openURL: typeof window.vestrel.openURL};
            out.exists = await app.Exists();
            out.generated = (await app.Generate(24)).length;
            out.locked = await app.Get("x").then(() => "resolved", e => e instanceof Error && e.message);
            out.badArgs = await app.Copy("only one").then(() => "resolved", e => e.message);
            out.refused = await window.vestrel.openURL("javascript:alert(1)");
            // An array: the driver does not keep the order of object members.
            done([out.title, out.url, out.openURL, out.exists, out.generated, out.locked,
                  out.badArgs, out.refused]);
        }, e => done({error: String(e)}));
    )JS");
    EXPECT_EQ(booted, R"(["Vestrel","vestrel://app/","function",false,24,"locked",)"
                      R"("Copy: expected 2 arguments, got 1",false])");

    // Navigation away from the page is refused (to loopback: nothing else is
    // ever contacted).
    const std::string stayed = executeAsync(R"JS(
        const done = arguments[0];
        location.href = "http://127.0.0.1:9/elsewhere";
        setTimeout(() => done(location.href), 300);
    )JS");
    EXPECT_EQ(stayed, R"("vestrel://app/")");

    auto shot = http_->Get("/session/" + session_ + "/screenshot");
    ASSERT_TRUE(shot);
    const std::string b64 = [&] {
        simdjson::dom::parser p;
        std::string_view s;
        if (p.parse(shot->body)["value"].get(s)) return std::string();
        return std::string(s);
    }();
    auto bytes = vl::base64Decode(b64);
    ASSERT_TRUE(bytes.ok());
    ASSERT_GT(bytes->size(), 8u);
    EXPECT_EQ(std::string(bytes->begin() + 1, bytes->begin() + 4), "PNG");
    const char* artefacts = std::getenv("VL_ARTEFACTS");
    const std::filesystem::path out = artefacts != nullptr ? artefacts : dir_.string();
    std::filesystem::create_directories(out);
    std::ofstream(out / "desktop-smoke.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
}

}  // namespace
