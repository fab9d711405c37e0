// vl-clip: the clipboard owner behind `vl clip`. A terminal program cannot
// leave a text on the clipboard and exit (the X11 and Wayland clipboards are
// served by the program that set them), so `vl` starts this helper in a
// session of its own and hands it the text through a pipe.
//
// usage: vl-clip [--secret] [--seconds N]
// Reads the text from standard input to its end, takes the clipboard, writes
// "ok" (or "error: ...") as one line on standard output and closes it. Then it
// keeps offering the text; N seconds later (30 by default) it clears the
// clipboard if it still holds the text, and exits. With --secret the text is
// offered with the hint "x-kde-passwordManagerHint: secret", so clipboard
// history tools leave it out, as the desktop program does.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vault/secret.h"

namespace {

constexpr guint kTextInfo = 0;
constexpr guint kHintInfo = 1;
constexpr std::size_t kMaxText = 1 << 20;

struct State {
    vl::SecretString text;
    bool secret = false;
    bool owned = false;  // still the clipboard's owner
};
State state;

void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer) noexcept {
    if (info == kHintInfo) {
        static constexpr char kSecret[] = "secret";
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                               reinterpret_cast<const guchar*>(kSecret), sizeof kSecret - 1);
        return;
    }
    gtk_selection_data_set_text(selection, state.text.data(), static_cast<gint>(state.text.size()));
}

void release(GtkClipboard*, gpointer) noexcept {
    state.owned = false;
}

bool offer(GtkClipboard* clipboard) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, kTextInfo);
    if (state.secret)
        gtk_target_list_add(list, gdk_atom_intern_static_string("x-kde-passwordManagerHint"), 0,
                            kHintInfo);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    const bool ok = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count),
                                                provide, release, nullptr) != FALSE;
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    return ok;
}

gboolean wipeOnce(gpointer data) noexcept {
    auto* clipboard = static_cast<GtkClipboard*>(data);
    if (state.owned) {
        // Still ours, so it still holds the text.
        gtk_clipboard_clear(clipboard);
    } else if (gchar* now = gtk_clipboard_wait_for_text(clipboard)) {
        // Someone else serves it now; a clipboard manager may have kept our text.
        const std::size_t n = std::strlen(now);
        if (n == state.text.size() && std::memcmp(now, state.text.data(), n) == 0) {
            gtk_clipboard_set_text(clipboard, "", 0);
            gtk_clipboard_store(clipboard);
        }
        vl::wipe(now, n);
        g_free(now);
    }
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int answer(const char* line, int status) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    prctl(PR_SET_DUMPABLE, 0);  // the text is a secret: no core file, no ptrace
    unsigned seconds = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--secret") {
            state.secret = true;
        } else if (a == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || n == 0 || n > 86400) return answer("error: bad --seconds", 2);
            seconds = static_cast<unsigned>(n);
        } else {
            return answer("error: usage: vl-clip [--secret] [--seconds N]", 2);
        }
    }
    char c;
    ssize_t n;
    while ((n = ::read(STDIN_FILENO, &c, 1)) != 0) {
        if (n < 0) return answer("error: cannot read the text", 1);
        if (state.text.size() >= kMaxText) return answer("error: the text is too long", 1);
        state.text.push_back(c);
    }

    // X11 first: under Wayland, XWayland hands X11 selections to Wayland
    // programs, and an X11 client may own the clipboard without a focused window.
    gdk_set_allowed_backends("x11,wayland");
    if (!gtk_init_check(&argc, &argv)) return answer("error: no display to copy to", 1);
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!offer(clipboard)) return answer("error: cannot set the clipboard", 1);
    state.owned = true;
    answer("ok", 0);

    // Nothing more to say: let go of the caller's pipes.
    if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    g_timeout_add_seconds(seconds, wipeOnce, clipboard);
    gtk_main();
    state.text.clear();
    return 0;
}
