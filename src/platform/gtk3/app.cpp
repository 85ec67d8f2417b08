// The application's toolkit part on GTK 3: GTK's start and its icon theme.
#include <gtk/gtk.h>

#include "platform/linux/toolkit.h"

namespace zembu::platform::linux_desktop {

// GTK 3 draws its windows with cairo, with or without a GPU; how WebKit draws the page is
// the web view's choice (platform/webkit/compositing.h).
bool start_toolkit() {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  // The X11 class of the windows: the application id, as the desktop entry's StartupWMClass
  // (GTK's start sets it to the program name with a capital first letter).
  gdk_set_program_class(g_get_prgname());
  return true;
}

GtkIconTheme* icon_theme() {
  return gtk_icon_theme_get_default();
}

// Every key: the window hands the page its keys first and runs these when the page leaves
// one (gtk3/keys.cpp).
void install_accels(GApplication* app, std::span<const Accel> accels) {
  for (const Accel& accel : accels) {
    gtk_application_set_accels_for_action(GTK_APPLICATION(app), accel.action, accel.keys);
  }
}

}  // namespace zembu::platform::linux_desktop
