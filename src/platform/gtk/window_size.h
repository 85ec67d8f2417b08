// The main window's first size, the same on GTK 3 and GTK 4: the page's size fitted to the
// work area, with the menu bar above it, corrected once the window is laid out.
#pragma once

#include "platform/linux/toolkit.h"
#include "platform/window.h"

namespace zembu::platform::linux_desktop {

// Gives `window`, which holds the menu bar (`bar_height` tall) above `view`, the size that
// `spec` asks for the page, within the monitor's work area.
void size_main_window(GtkWindow* window, GtkWidget* view, const WindowSpec& spec, int bar_height);

}  // namespace zembu::platform::linux_desktop
