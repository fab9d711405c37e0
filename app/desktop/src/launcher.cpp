// vl-desktop: starts the window (libexec/vl-desktop next to this program)
// with the allocator settings it needs. The window could set them and start
// itself again, but that loads WebKit's libraries twice; this program links
// none of them, so the handover costs about a millisecond.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "freed_memory.h"

int main(int, char** argv) {
    using namespace vl::desktop;
    std::string window = thisProgram();
    if (window.empty()) {
        std::fprintf(stderr, "error: cannot find this program's folder: %s\n",
                     std::strerror(errno));
        return 1;
    }
    window.resize(window.rfind('/') + 1);
    window += "libexec/vl-desktop";
    startWithFreedMemorySettings(window, argv);
    std::fprintf(stderr, "error: cannot start %s: %s\n", window.c_str(), std::strerror(errno));
    return 1;
}
