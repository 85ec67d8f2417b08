// What the shared services need of the display, supplied by the toolkit backend.
#pragma once

#include <gio/gio.h>

#include "platform/linux/gobject.h"

namespace zembu::platform::linux_gtk {

// A launch context of the default display, which hands out startup ids (X11) and
// activation tokens (Wayland); none without a display. Main thread only.
Ref<GAppLaunchContext> display_launch_context();

}  // namespace zembu::platform::linux_gtk
