// What the toolkit backend's application shares with its window and the WebKit glue.
#pragma once

#include <gio/gio.h>

#include "platform/linux/identity.h"

namespace zembu::platform::linux_desktop {

// True once the application is quitting: the web view is then not reloaded when its web
// process ends.
bool quitting();

// Quits the application: its event loop ends once the current event has been handled.
void quit_app(GApplication* app);

}  // namespace zembu::platform::linux_desktop
