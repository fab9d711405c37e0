/*
 * Sets and reads the CLIPBOARD selection through GTK, sending each access to the main thread with
 * MainThread::run. Plain text is handed to gtk_clipboard_set_text. A secret goes through
 * gtk_clipboard_set_with_data, offering the text targets plus a hint target. Its text is held in a
 * heap Offered, which GTK passes to provide on each paste request and to release when the
 * clipboard stops holding it.
 */
#include "gtk_clipboard.h"

#include <gtk/gtk.h>

#include "vault/secret.h"

namespace vl::desktop {
namespace {

constexpr guint kTextInfo = 0;
constexpr guint kHintInfo = 1;

struct Offered {
    SecretString text;
};

// The info number registered with each target picks the answer: the hint target gets the fixed
// bytes without their trailing NUL (sizeof minus one), in format 8, and every other target is a
// text target.
void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    auto* offered = static_cast<Offered*>(data);
    if (info == kHintInfo) {
        static constexpr char kSecret[] = "secret";
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                               reinterpret_cast<const guchar*>(kSecret), sizeof kSecret - 1);
        return;
    }
    gtk_selection_data_set_text(selection, offered->text.data(),
                                static_cast<gint>(offered->text.size()));
}

void release(GtkClipboard*, gpointer data) {
    delete static_cast<Offered*>(data);
}

bool offerSecret(GtkClipboard* clipboard, std::string_view text) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, kTextInfo);
    gtk_target_list_add(list, gdk_atom_intern_static_string("x-kde-passwordManagerHint"), 0,
                        kHintInfo);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    // On success GTK owns offered until release deletes it; on failure it is deleted here.
    auto* offered = new Offered{SecretString(text)};
    const bool ok = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count),
                                                provide, release, offered) != FALSE;
    if (!ok) delete offered;
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    return ok;
}

}  // namespace

Status SystemClipboard::setText(const Context&, std::string_view text, bool secret) {
    bool ok = false;
    // The lambda captures locals by reference, which works because run waits for the lambda to
    // finish. A false return means close() has been called.
    const bool ran = main_->run([&] {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (secret) {
            ok = offerSecret(clipboard, text);
        } else {
            gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
            ok = true;
        }
    });
    if (!ran) return err("clipboard unavailable: the window has closed");
    if (!ok) return err("cannot set the clipboard");
    return {};
}

Result<std::string> SystemClipboard::text(const Context&) {
    std::string out;
    const bool ran = main_->run([&] {
        gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        // A null result means nothing textual is there; out stays empty and is returned as
        // success.
        if (t == nullptr) return;  // nothing textual on the clipboard
        out = t;
        // out holds everything up to the first NUL, so out.size() covers the bytes copied. GTK's
        // buffer is wiped before it is freed.
        wipe(t, out.size());
        g_free(t);
    });
    if (!ran) return err("clipboard unavailable: the window has closed");
    return out;
}

}  // namespace vl::desktop
