// The menu bar as a GIO menu model, the same for every toolkit: built from the window's
// table of commands, each item showing its key.
#pragma once

#include <gio/gio.h>

#include "platform/linux/gobject.h"

namespace zembu::platform::linux_desktop {

// The menus, left to right; the window's own actions ("win.*") are added by the window.
Ref<GMenu> menubar();

}  // namespace zembu::platform::linux_desktop
