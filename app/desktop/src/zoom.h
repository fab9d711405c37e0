// Page zoom levels of the window: a fixed ladder of factors that zooming in and out walks.
#pragma once

namespace vl::desktop {

// The zoom factor of the page at the start and after a reset.
inline constexpr double kZoomReset = 1.0;

// The next factor on the ladder from `current` in `direction` (+1 larger, -1 smaller). A
// factor between two steps moves to the nearer step in that direction; at either end of
// the ladder the end stays. Pure; safe from any thread.
double nextZoom(double current, int direction);

}  // namespace vl::desktop
