/*
 * Turns Ctrl key presses on the window and Ctrl with the wheel over the view into zoom steps on
 * the web view. Each handler maps its input to a direction, +1, -1 or 0, and zoomBy applies it.
 * Direction 0 resets the zoom to kZoomReset; the others step from the current level with nextZoom.
 * Returning TRUE stops the event from going further; FALSE passes it on.
 */
#include "zoom_input.h"

#include "../zoom.h"

namespace vl::desktop {
namespace {

bool ctrlHeld(guint state) {
    return (state & GDK_CONTROL_MASK) != 0;
}

void zoomBy(WebKitWebView* view, int direction) {
    const double now = webkit_web_view_get_zoom_level(view);
    // Direction 0 means reset, not "no change".
    webkit_web_view_set_zoom_level(view, direction == 0 ? kZoomReset : nextZoom(now, direction));
}

// On the window, so the keys work wherever focus is; runs before the page sees the key.
gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    // Without Ctrl the key is passed on to the page untouched.
    if (!ctrlHeld(event->state)) return FALSE;
    auto* view = static_cast<WebKitWebView*>(data);
    switch (event->keyval) {
        // Both the unshifted '=' and '+' zoom in, as does the keypad plus.
        case GDK_KEY_equal:
        case GDK_KEY_plus:
        case GDK_KEY_KP_Add:
            zoomBy(view, +1);
            return TRUE;
        case GDK_KEY_minus:
        case GDK_KEY_underscore:
        case GDK_KEY_KP_Subtract:
            zoomBy(view, -1);
            return TRUE;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
            zoomBy(view, 0);
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    if (!ctrlHeld(event->state)) return FALSE;
    auto* view = static_cast<WebKitWebView*>(data);
    int direction = 0;
    if (event->direction == GDK_SCROLL_UP) direction = +1;
    if (event->direction == GDK_SCROLL_DOWN) direction = -1;
    // Smooth scrolling carries a sign instead: negative delta_y (up) zooms in. A zero delta, or a
    // sideways scroll, leaves direction 0, so nothing is zoomed but the event is still consumed.
    if (event->direction == GDK_SCROLL_SMOOTH) {
        if (event->delta_y < 0) direction = +1;
        if (event->delta_y > 0) direction = -1;
    }
    if (direction != 0) zoomBy(view, direction);
    return TRUE;  // Ctrl+wheel never scrolls the page
}

}  // namespace

void enableZoom(GtkWidget* window, WebKitWebView* view) {
    // The key handler goes on the window and the wheel handler on the view; both receive the view
    // as their data.
    g_signal_connect(window, "key-press-event", G_CALLBACK(onKey), view);
    g_signal_connect(GTK_WIDGET(view), "scroll-event", G_CALLBACK(onScroll), view);
}

}  // namespace vl::desktop
