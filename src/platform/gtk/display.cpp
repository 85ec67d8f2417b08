// The display's part of launching another program, through GDK, the same in GTK 3 and GTK 4.
#include "platform/linux/toolkit.h"

#include <gtk/gtk.h>

namespace zembu::platform::linux_desktop {

Ref<GAppLaunchContext> display_launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  return Ref<GAppLaunchContext>::take(
      G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
}

}  // namespace zembu::platform::linux_desktop
