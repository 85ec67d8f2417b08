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

// Only the keys the window keeps: GTK 4 runs the application's accelerators before the page
// sees the key. The window takes the others after the page has left them (gtk4/keys.cpp).
void install_accels(GApplication* app, std::span<const Accel> accels) {
  static const char* const kNone[] = {nullptr};
  for (const Accel& accel : accels) {
    gtk_application_set_accels_for_action(GTK_APPLICATION(app), accel.action,
                                          accel.page_first ? kNone : accel.keys);
  }
}

}  // namespace zembu::platform::linux_desktop
