// Zoom in the real window: Ctrl+= (or Ctrl++), Ctrl+- and Ctrl+0 on the keyboard, and
// Ctrl with the mouse wheel, applied to the web view's zoom level.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vl::desktop {

// Connects the key and wheel handlers. Both objects must outlive the handlers (they are
// the window and its own view). Main thread only.
void enableZoom(GtkWidget* window, WebKitWebView* view);

}  // namespace vl::desktop
