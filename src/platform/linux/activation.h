// A startup notification id (X11) or activation token (Wayland) for a program the app starts,
// so that the desktop brings the window that program shows to the front.
#pragma once

#include <gio/gio.h>

#include <string>

#include "platform/linux/gobject.h"

namespace zembu::platform::linux_desktop {

// One launch on the default display. Call on the main loop's thread.
class Activation {
 public:
  Activation() = default;
  // Starts a launch of `program` (a path or a command line word). Without a display, or
  // when the display gives none, the id is empty.
  static Activation begin(const std::string& program);
  // Starts a launch of the session's file manager (the handler of folders; `fallback` when
  // none is known).
  static Activation begin_file_manager(const std::string& fallback);

  // The id to hand over: DESKTOP_STARTUP_ID / XDG_ACTIVATION_TOKEN, or a D-Bus startup id.
  const std::string& id() const { return id_; }

  // Ends the startup sequence at once: the launch did not happen.
  void failed() const;

 private:
  static Activation begin_for(GAppInfo* info);
  Ref<GAppLaunchContext> context_;
  std::string id_;
};

}  // namespace zembu::platform::linux_desktop
