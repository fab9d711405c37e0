// The real vl-desktop: without a display, and driven through WebKitWebDriver
// on an Xvfb display (the test runs under xvfb-run).
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "fixtures.h"
#include "process_memory.h"
#include "vault/vault.h"
#include "webdriver.h"

namespace vl::desktop::test {
namespace {

std::string binary() {
    const char* b = std::getenv("VL_DESKTOP_BIN");
    return b != nullptr ? b : "";
}

// Alive and not yet a zombie.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    return line.substr(line.rfind(')') + 2, 1) != "Z";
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

// A WebDriver session with vl-desktop --automation and a fresh vault path.
class WebDriver : public ::testing::Test {
  protected:
    void SetUp() override { start(); }

    void start() {
        ASSERT_FALSE(binary().empty());
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        auto env = environmentWithout({"VL_VAULT"});
        env.push_back("VL_VAULT=" + dir_.file("vault.json"));
        auto started = WebDriverSession::start(binary(), env);
        ASSERT_TRUE(started.ok()) << started.error().text;
        session_ = std::move(started).value();
    }

    TempDir dir_;
    std::unique_ptr<WebDriverSession> session_;
};

TEST_F(WebDriver, PageBootsAndReachesTheBackend) {
    // The page's own load, then a round of bridge calls from page script.
    const std::string booted = session_->executeAsync(R"JS(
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
            out.copied = await app.Copy("smoke", true);  // the clipboard from a worker thread
            // An array: the driver does not keep the order of object members.
            done([out.title, out.url, out.openURL, out.exists, out.generated, out.locked,
                  out.badArgs, out.refused, out.copied]);
        }, e => done({error: String(e)}));
    )JS");
    EXPECT_EQ(booted, R"(["Vestrel","vestrel://app/","function",false,24,"locked",)"
                      R"("Copy: expected 2 arguments, got 1",false,null])");

    // Navigation away from the page is refused (to loopback: nothing else is
    // ever contacted).
    const std::string stayed = session_->executeAsync(R"JS(
        const done = arguments[0];
        location.href = "http://127.0.0.1:9/elsewhere";
        setTimeout(() => done(location.href), 300);
    )JS");
    EXPECT_EQ(stayed, R"("vestrel://app/")");

    auto bytes = session_->screenshot();
    ASSERT_TRUE(bytes.ok());
    ASSERT_GT(bytes->size(), 8u);
    EXPECT_EQ(std::string(bytes->begin() + 1, bytes->begin() + 4), "PNG");
    const char* artefacts = std::getenv("VL_ARTEFACTS");
    const std::filesystem::path out = artefacts != nullptr ? artefacts : dir_.file("");
    std::filesystem::create_directories(out);
    std::ofstream(out / "desktop-smoke.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));

    // Ending the session closes the view, and closing the view ends the program.
    const pid_t program = session_->programPid();
    ASSERT_GT(program, 0);
    session_->quit();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (running(program)) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the window did not close";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The marker is in the master password, the entry's password and its notes.
// Scripts sent to the page carry it reversed: the driver's messages pass
// through the program too, and must not be what the scan finds.
constexpr std::string_view kMarker = "Zq7-lock-probe-Kw3";

std::string reversed(std::string_view s) {
    return std::string(s.rbegin(), s.rend());
}

// A vault whose secrets carry kMarker, opened through the page.
class AfterLock : public WebDriver {
  protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the sanitizer owns malloc here and keeps freed blocks as they were; "
                        "the scan runs in the plain build";
#endif
        const KDF kdf = fastKDF();
        const std::string marker(kMarker);
        VaultResult made =
            Create(dir_.file("vault.json"), "lock@example.com", "master " + marker, "", &kdf);
        ASSERT_TRUE(made.ok()) << made.error->text;
        Item item;
        item.Name = "Probe";
        item.Username = "someone";
        item.Password = "pw " + marker;
        item.Notes = "notes " + marker + " end";
        ASSERT_TRUE(made.vault->Put("", item).ok());
        made.vault.reset();
        start();
    }

    // Runs an async script with `m` (the marker) and `$` (getElementById)
    // defined, and `until(predicate)` that waits up to 10 s for the page.
    std::string inPage(const std::string& body) {
        return session_->executeAsync(R"JS(
            const done = arguments[0];
            const m = ")JS" + reversed(kMarker) +
                                      R"JS(".split("").reverse().join("");
            const $ = (id) => document.getElementById(id);
            const until = async (ok) => {
                for (let i = 0; i < 400 && !ok(); i++) await new Promise((r) => setTimeout(r, 25));
                return Boolean(ok());
            };
            (async () => {)JS" + body +
                                      R"JS(})().catch((e) => done({error: String(e)}));
        )JS");
    }
};

TEST_F(AfterLock, TheProgramHoldsNoSecretAfterLock) {
    const pid_t program = session_->programPid();
    ASSERT_GT(program, 0);

    // Unlock, list, open the entry (its history too), reveal and copy its
    // password: every secret crosses the bridge.
    const std::string opened = inPage(R"JS(
        await until(() => !$("unlock").hidden);
        $("u-master").value = "master " + m;
        $("u-form").requestSubmit();
        const listed = await until(() => !$("app").hidden && document.querySelector(".row"));
        document.querySelector(".row").click();
        const shown = await until(() => $("f-notes").value === "notes " + m + " end");
        document.querySelector('[data-reveal="f-pass"]').click();
        const revealed = $("f-pass").type === "text" && $("f-pass").value === "pw " + m;
        const copy = document.querySelector('[data-copy="f-pass"]');
        copy.click();
        const copied = await until(() => copy.classList.contains("ok"));
        done([listed, shown, revealed, copied]);
    )JS");
    ASSERT_EQ(opened, "[true,true,true,true]");

    // The scan can see a secret: the clipboard holds the copied password.
    auto before = scanMemory(program, std::string(kMarker));
    if (!before && before.error().text.rfind("not allowed: ", 0) == 0) {
        GTEST_SKIP() << "reading vl-desktop's memory needs root or CAP_SYS_PTRACE; here it is "
                     << before.error().text;
    }
    ASSERT_TRUE(before.ok()) << before.error().text;
    EXPECT_FALSE(before->hits.empty()) << "the copied password is not in the program's memory";

    // A copied password stays on the clipboard until its wipe, across Lock:
    // copying the username replaces it. Then Lock through the page.
    const std::string locked = inPage(R"JS(
        const copy = document.querySelector('[data-copy="f-user"]');
        copy.click();
        const copied = await until(() => copy.classList.contains("ok"));
        $("lock").click();
        const gate = await until(() => !$("unlock").hidden);
        // The page sends Lock without waiting for it, and each call runs on a
        // thread of its own: a List sent just after may still find the vault
        // open. Ask until Lock has taken effect.
        let entries = "open";
        for (let i = 0; i < 400 && entries === "open"; i++) {
            entries = await window.vestrel.app.List().then(() => "open", (e) => e.message);
            if (entries === "open") await new Promise((r) => setTimeout(r, 25));
        }
        done([copied, gate, entries]);
    )JS");
    ASSERT_EQ(locked, R"([true,true,"locked"])");

    // WebKit reads the page's messages into a script context of its own and
    // drops it after 10 s without messages: until then it may still hold the
    // last ones. The scan is repeated until it comes back clean or 30 s pass.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Result<MemoryScan> after = scanMemory(program, std::string(kMarker));
    while (after.ok() && !after->hits.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        after = scanMemory(program, std::string(kMarker));
    }
    ASSERT_TRUE(after.ok()) << after.error().text;
    EXPECT_TRUE(after->hits.empty())
        << after->hits.size() << " cop" << (after->hits.size() == 1 ? "y" : "ies") << " in "
        << after->bytesRead / (1 << 20) << " MiB read:\n"
        << describe(after->hits);
}

}  // namespace
}  // namespace vl::desktop::test
