// What the Linux backend's application and window share.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace zembu::platform::linux_gtk {

// The identity the About item shows and the name the window icon is looked up under.
struct Identity {
  std::string name;
  std::string version;
  std::string identifier;
};

// The running application's identity (set by run_app before the setup step).
const Identity& identity();

// True once the application is quitting: the web view is then not reloaded when its web
// process ends.
bool quitting();

// Quits the application: its event loop ends once the current event has been handled.
void quit_app(GApplication* app);

}  // namespace zembu::platform::linux_gtk
