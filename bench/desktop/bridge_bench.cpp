// The bridge without the web view: dispatch of List and Get on a vault of
// 10,000 entries, and of a call that does no work, straight into App.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_items.h"
#include "bridge.h"
#include "fixtures.h"
#include "vault/vault.h"

namespace {

constexpr const char* kMaster = "bench master password";

template <class F>
double medianMs(int runs, F f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f(i);
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a)
                        .count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int entries = 10000;
    if (argc > 2 && std::string(argv[1]) == "--entries") entries = std::atoi(argv[2]);
    vl::desktop::test::TempDir dir;
    vl::desktop::test::ScopedEnv env("VL_VAULT", dir.file("vault.json"));
    vl::KDF kdf = vl::desktop::test::fastKDF();
    vl::VaultResult made = vl::Create(dir.file("vault.json"), "b@example.com", kMaster, "", &kdf);
    for (int i = 0; i < entries; ++i) {
        if (!made.vault->append("", vl::bench::benchItem(i)).ok()) std::abort();
    }
    if (!made.vault->Save().ok()) return 1;
    made.vault.reset();

    vl::desktop::AppOptions o;
    o.clipboard = std::make_shared<vl::desktop::MemoryClipboard>();
    vl::desktop::App app(std::move(o));
    if (!app.Unlock(kMaster).ok()) return 1;

    std::size_t bytes = 0;
    const double list = medianMs(15, [&](int) { bytes = dispatch(app, "List", "[]")->size(); });
    const double listApp = medianMs(15, [&](int) { (void)app.List(); });
    const double get = medianMs(50, [&](int i) {
        char q[40];
        std::snprintf(q, sizeof q, "[\"Site %05d\"]", i * 197 % entries);
        (void)dispatch(app, "Get", q);
    });
    const double noop = medianMs(20000, [&](int) { (void)dispatch(app, "Generate", "[0]"); });
    std::printf("dispatch List (%d entries, %zu bytes of JSON): median %.1f ms\n", entries, bytes,
                list);
    std::printf("App::List alone (decrypting every entry):       median %.1f ms\n", listApp);
    std::printf("dispatch Get by name (%d entries):            median %.1f ms\n", entries, get);
    std::printf("dispatch of an empty call (Generate 0):         median %.4f ms\n", noop);
    return 0;
}
