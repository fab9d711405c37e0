// The window: one App, one window showing the embedded page. Users start it
// through the launcher (launcher.cpp), which sets the allocator up for it.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "app.h"
#include "bridge.h"
#include "embedded_page.h"
#include "freed_memory.h"
#include "gtk/gtk_shell.h"

namespace {

// Started without the allocator settings (run directly, not through the
// launcher): start again with them, by our own path, not /proc/self/exe, so
// the process keeps its name. Should that fail, run on without the fill.
void scrubFreedMemory(char** argv) {
    using namespace vl::desktop;
    if (takeFreedMemorySettings()) return;
    if (const std::string self = thisProgram(); !self.empty()) {
        startWithFreedMemorySettings(self, argv);
    }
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
