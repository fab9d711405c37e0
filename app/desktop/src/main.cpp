// vl-desktop: one App, one window showing the embedded page.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "app.h"
#include "bridge.h"
#include "embedded_page.h"
#include "gtk/gtk_shell.h"

namespace {

// Freed memory keeps its bytes until it is reused, and WebKit's own
// allocator never clears it: the page's messages and our replies (a master
// password, entries) would outlive Lock in this process. So WebKit runs on
// the C library's allocator (Malloc=1), told to fill every block it frees
// (perturb; the per-thread cache is off, as its blocks skip the fill). Both
// are read once, before main: the program starts itself again with them
// set, then takes them out of its environment, so that WebKit's own
// processes keep WebKit's hardened allocator.
constexpr const char* kScrubTunables = "glibc.malloc.perturb=90:glibc.malloc.tcache_count=0";

// The environment as the program found it.
void putBack(const std::string& tunables) {
    if (tunables.empty()) {
        unsetenv("GLIBC_TUNABLES");
    } else {
        setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
    }
    unsetenv("Malloc");
}

void scrubFreedMemory(char** argv) {
    const std::string_view ours = kScrubTunables;
    const char* t = std::getenv("GLIBC_TUNABLES");
    const std::string before = t != nullptr ? t : "";
    const char* system = std::getenv("Malloc");
    if (std::string_view(before).ends_with(ours) && system != nullptr &&
        std::strcmp(system, "1") == 0) {
        std::string theirs = before.substr(0, before.size() - ours.size());
        if (!theirs.empty()) theirs.pop_back();  // the ':' before ours
        putBack(theirs);
        return;
    }
    const std::string set = (before.empty() ? "" : before + ":") + std::string(ours);
    setenv("GLIBC_TUNABLES", set.c_str(), 1);
    setenv("Malloc", "1", 1);
    // By its own path, not /proc/self/exe: the process keeps its name.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        execv(self, argv);
    }
    putBack(before);  // not started again: run on, without the fill
}

// Keys and passwords live in this process's memory: never write it to disk.
void disableCoreDumps() {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

int fail(const std::string& text) {
    std::fprintf(stderr, "error: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    scrubFreedMemory(argv);
    disableCoreDumps();
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) {
            automation = true;
        } else {
            return fail(std::string("unknown argument: ") + argv[i]);
        }
    }

    using namespace vl::desktop;
    auto shell = makeGtkShell();
    if (!shell) return fail(shell.error().text);

    AppOptions options;
    options.clipboard = (*shell)->clipboard();
    App app(std::move(options));
    ShellConfig config;
    config.page = embeddedPage();
    config.startup = [&app](const vl::Context& ctx) { app.startup(ctx); };
    config.call = [&app](std::string_view name, std::string_view args) {
        return dispatch(app, name, args);
    };
    config.automation = automation;
    vl::Status ran = (*shell)->run(config);
    if (!ran) return fail(ran.error().text);
    return 0;
}
