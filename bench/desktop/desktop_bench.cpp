// Benchmarks of the real window, driven through WebKitWebDriver (run it under
// xvfb-run): the bridge's round trip from page script to App and back, List
// and Get through the bridge on a vault of 10,000 entries, the time from
// process start to the page's first paint, and the idle window's memory.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_items.h"
#include "fixtures.h"
#include "vault/vault.h"
#include "webdriver.h"

namespace {

using vl::desktop::test::WebDriverSession;

constexpr const char* kMaster = "bench master password";

// kB of a field in /proc/pid/smaps_rollup (Rss, Pss).
long rollup(pid_t pid, const std::string& field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long kb = 0;
    while (f >> key) {
        if (key == field + ":") {
            f >> kb;
            return kb;
        }
        f.ignore(1 << 20, '\n');
    }
    return 0;
}

// The process's start as Unix time in ms (10 ms resolution).
double startedAtMs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) rest >> field;  // field 22: start time in ticks
    const double startS = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream up("/proc/uptime");
    double uptimeS = 0;
    up >> uptimeS;
    const double nowMs = std::chrono::duration<double, std::milli>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return nowMs - (uptimeS - startS) * 1000.0;
}

void makeVault(const std::string& path, int entries) {
    vl::KDF kdf = vl::desktop::test::fastKDF();
    vl::VaultResult made = vl::Create(path, "bench@example.com", kMaster, "", &kdf);
    if (!made.ok()) {
        std::fprintf(stderr, "create: %s\n", made.error->text.c_str());
        std::exit(1);
    }
    for (int i = 0; i < entries; ++i) {
        if (!made.vault->append("", vl::bench::benchItem(i)).ok()) std::abort();
    }
    vl::Status saved = made.vault->Save();
    if (!saved.ok()) {
        std::fprintf(stderr, "save: %s\n", saved.error().text.c_str());
        std::exit(1);
    }
}

double number(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    return std::stod(json.substr(at + key.size() + 3));
}

}  // namespace

int main(int argc, char** argv) {
    int entries = 10000;
    if (argc > 2 && std::string(argv[1]) == "--entries") entries = std::atoi(argv[2]);
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "run under xvfb-run -a\n");
        return 1;
    }
    vl::desktop::test::TempDir dir;
    const std::string vaultPath = dir.file("vault.json");
    makeVault(vaultPath, entries);

    auto env = vl::desktop::test::environmentWithout({"VL_VAULT"});
    env.push_back("VL_VAULT=" + vaultPath);
    auto started = WebDriverSession::start(VL_DESKTOP_BIN, env);
    if (!started.ok()) {
        std::fprintf(stderr, "%s\n", started.error().text.c_str());
        return 1;
    }
    auto& s = *started.value();

    const pid_t app = s.programPid();

    // First paint, from the page's paint timing against the process start.
    const std::string paint = s.executeAsync(R"JS(
        const done = arguments[0];
        const look = () => {
            const p = performance.getEntriesByType("paint");
            const fcp = p.find(e => e.name === "first-contentful-paint");
            const fp = p.find(e => e.name === "first-paint") || fcp;
            if (fp && fcp) done({origin: performance.timeOrigin, fp: fp.startTime, fcp: fcp.startTime});
            else requestAnimationFrame(look);
        };
        if (document.readyState === "complete") look(); else addEventListener("load", look);
    )JS");
    if (app > 0) {
        const double start = startedAtMs(app);
        std::printf(
            "window start to first paint:            %.0f ms (process start to page "
            "navigation %.0f ms, navigation to first paint %.0f ms)\n",
            number(paint, "origin") + number(paint, "fp") - start, number(paint, "origin") - start,
            number(paint, "fp"));
    }

    // Idle memory: the program and the WebKit processes it started.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    if (app > 0) {
        long rss = rollup(app, "Rss"), pss = rollup(app, "Pss");
        std::string parts = "vl-desktop " + std::to_string(rollup(app, "Pss") / 1024) + " MiB";
        for (pid_t p : vl::desktop::test::descendants(app)) {
            rss += rollup(p, "Rss");
            pss += rollup(p, "Pss");
            const long own = rollup(p, "Pss") / 1024;
            if (own > 0)
                parts +=
                    ", " + vl::desktop::test::processName(p) + " " + std::to_string(own) + " MiB";
        }
        std::printf("idle window memory (all processes):      PSS %ld MiB, RSS %ld MiB (%s)\n",
                    pss / 1024, rss / 1024, parts.c_str());
    }

    // One bridge call's round trip: page -> App -> page, sequentially.
    const std::string trip = s.executeAsync(R"JS(
        const done = arguments[0];
        (async () => {
            const app = window.vestrel.app;
            for (let i = 0; i < 100; i++) await app.Generate(0);
            const n = 2000, times = [];
            const t0 = performance.now();
            for (let i = 0; i < n; i++) {
                const a = performance.now();
                await app.Exists();
                times.push(performance.now() - a);
            }
            const total = performance.now() - t0;
            times.sort((x, y) => x - y);
            done({mean: total / n, p50: times[n >> 1], p99: times[Math.floor(n * 0.99)]});
        })().catch(e => done({error: String(e)}));
    )JS");
    std::printf("bridge round trip (Exists, 2000 calls):  mean %.3f ms, p50 %.3f ms, p99 %.3f ms\n",
                number(trip, "mean"), number(trip, "p50"), number(trip, "p99"));

    // List and Get on the vault through the bridge.
    const std::string work = s.executeAsync(std::string(R"JS(
        const done = arguments[0];
        (async () => {
            const app = window.vestrel.app;
            await app.Unlock(")JS") + kMaster +
                                            R"JS(");
            const lists = [];
            let count = 0;
            for (let i = 0; i < 15; i++) {
                const a = performance.now();
                count = (await app.List()).length;
                lists.push(performance.now() - a);
            }
            const gets = [];
            for (let i = 0; i < 50; i++) {
                const name = "Site " + String(i * 197 % )JS" +
                                            std::to_string(entries) + R"JS().padStart(5, "0");
                const a = performance.now();
                await app.Get(name);
                gets.push(performance.now() - a);
            }
            // The same call split in two: the message round trip carrying the
            // text, and the page's parse of it.
            const handler = window.webkit.messageHandlers.vestrel;
            const posts = [], parses = [];
            for (let i = 0; i < 15; i++) {
                const a = performance.now();
                const text = await handler.postMessage(JSON.stringify(["List", "[]"]));
                const b = performance.now();
                JSON.parse(text);
                posts.push(b - a);
                parses.push(performance.now() - b);
            }
            posts.sort((x, y) => x - y);
            parses.sort((x, y) => x - y);
            lists.sort((x, y) => x - y);
            gets.sort((x, y) => x - y);
            done({postMedian: posts[posts.length >> 1], parseMedian: parses[parses.length >> 1],
                  count, listMin: lists[0], listMedian: lists[lists.length >> 1],
                  getMedian: gets[gets.length >> 1], getMax: gets[gets.length - 1]});
        })().catch(e => done({error: String(e)}));
    )JS");
    std::printf("List through the bridge (%.0f entries): median %.1f ms, best %.1f ms\n",
                number(work, "count"), number(work, "listMedian"), number(work, "listMin"));
    std::printf("  of which message round trip %.1f ms, page JSON.parse %.1f ms (medians)\n",
                number(work, "postMedian"), number(work, "parseMedian"));
    std::printf("Get through the bridge (%d entries):    median %.1f ms, worst %.1f ms\n", entries,
                number(work, "getMedian"), number(work, "getMax"));
    if (work.find("error") != std::string::npos) std::printf("%s\n", work.c_str());
    return 0;
}
