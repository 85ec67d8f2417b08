// How GTK 4 draws the window. With a GPU, GTK's GL renderer composites on it. Without one (a
// virtual machine, a remote or virtual X server) GL would run on the CPU through Mesa's
// software renderer, which costs CPU for nothing: there GTK draws the window with cairo.
// GDK keeps its GL all the same, which WebKit composites through while the page shows an
// element full screen (platform/webkit/compositing.h).
#pragma once

#include <gdk/gdk.h>

#include <array>
#include <filesystem>

#include "platform/linux/gpu.h"

namespace zembu::platform::linux_desktop {

// The variables that are the user's choice of how GTK draws.
inline constexpr std::array<const char*, 2> kUsersRendering = {"GDK_DEBUG", "GSK_RENDERER"};

// Whether the app's windows are drawn with cairo: on a machine without a GPU, unless the
// user has chosen (one of kUsersRendering set).
bool draws_with_cairo(const std::filesystem::path& render_nodes = kRenderNodes);

// Names cairo as the renderer of `display`'s windows. GTK reads the display's choice before
// GSK_RENDERER (its inspector sets it the same way), so the processes the app starts get the
// user's environment. Call it once GTK has started, before the first window.
void draw_with_cairo(GdkDisplay* display);

}  // namespace zembu::platform::linux_desktop
