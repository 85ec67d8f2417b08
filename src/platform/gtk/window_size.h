// The main window's first size, the same on GTK 3 and GTK 4: the page's size fitted to the
// work area, with the menu bar above it, corrected once the window is laid out and the
// window manager has framed it.
#pragma once

#include <optional>

#include "platform/linux/toolkit.h"
#include "platform/window.h"
#include "window/fit.h"

struct _XDisplay;

namespace zembu::platform::linux_desktop {

// Gives `window`, which holds the menu bar (`bar_height` tall) above `view`, the size that
// `spec` asks for the page, within the monitor's work area.
void size_main_window(GtkWindow* window, GtkWidget* view, const WindowSpec& spec, int bar_height);

// What the window manager draws around the X window `xid` (its _NET_FRAME_EXTENTS), in
// device pixels; none while it has not framed the window.
std::optional<window::Frame> x11_frame_extents(_XDisplay* display, unsigned long xid);

}  // namespace zembu::platform::linux_desktop
