// Prints what the X11 clipboard offers, for the clip tests: a first line
// "secret" when the password manager hint is among its targets, else "plain";
// then its text, if any.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) return 2;
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GdkAtom* targets = nullptr;
    gint count = 0;
    bool hint = false;
    if (gtk_clipboard_wait_for_targets(clipboard, &targets, &count)) {
        for (gint i = 0; i < count; ++i) {
            gchar* name = gdk_atom_name(targets[i]);
            hint = hint || std::strcmp(name, "x-kde-passwordManagerHint") == 0;
            g_free(name);
        }
        g_free(targets);
    }
    std::fputs(hint ? "secret\n" : "plain\n", stdout);
    if (gchar* text = gtk_clipboard_wait_for_text(clipboard)) {
        std::fputs(text, stdout);
        g_free(text);
    }
    return 0;
}
