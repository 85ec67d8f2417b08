// The application's toolkit part on GTK 4: GTK's start (with its renderer) and its icon
// theme.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include "platform/gtk4/rendering.h"
#include "platform/linux/toolkit.h"

namespace zembu::platform::linux_desktop {

bool start_toolkit() {
  if (!gtk_init_check()) return false;
  if (draws_with_cairo()) draw_with_cairo(gdk_display_get_default());
#ifdef GDK_WINDOWING_X11
  // The X11 class of the windows: the application id, as the desktop entry's StartupWMClass.
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    gdk_x11_display_set_program_class(gdk_display_get_default(), g_get_prgname());
  }
#endif
  return true;
}

GtkIconTheme* icon_theme() {
  return gtk_icon_theme_get_for_display(gdk_display_get_default());
}

}  // namespace zembu::platform::linux_desktop
