// The application's toolkit part on GTK 4: GTK's start, the GtkApplication, its menu bar,
// accelerators and window icon, About, and presenting the window.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include "platform/gtk4/rendering.h"
#include "platform/linux/identity.h"
#include "platform/linux/toolkit.h"

extern "C" GResource* zembu_icons_get_resource(void);

namespace zembu::platform::linux_gtk {
namespace {

constexpr const char* kIconResourcePath = "/app/zembu/desktop/icons";

}  // namespace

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

Ref<GApplication> new_application(const char* identifier) {
  return Ref<GApplication>::take(
      G_APPLICATION(gtk_application_new(identifier, G_APPLICATION_DEFAULT_FLAGS)));
}

void install_menus(GApplication* app, GMenuModel* menubar, std::span<const Accel> accels) {
  gtk_application_set_menubar(GTK_APPLICATION(app), menubar);
  for (const Accel& accel : accels) {
    gtk_application_set_accels_for_action(GTK_APPLICATION(app), accel.action, accel.keys);
  }
  g_resources_register(zembu_icons_get_resource());
  gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                   kIconResourcePath);
  gtk_window_set_default_icon_name(identity().identifier.c_str());
}

void show_about(GApplication* app) {
  GtkWindow* parent = gtk_application_get_active_window(GTK_APPLICATION(app));
  gtk_show_about_dialog(parent, "program-name", identity().name.c_str(), "version",
                        identity().version.c_str(), "logo-icon-name", identity().identifier.c_str(),
                        nullptr);
}

void present_window(GApplication* app) {
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(app));
  if (windows) gtk_window_present(GTK_WINDOW(windows->data));
}

}  // namespace zembu::platform::linux_gtk
