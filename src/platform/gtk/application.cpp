// The application's part that GTK 3 and GTK 4 do alike: the GtkApplication, its menu bar,
// accelerators and window icon, About, and presenting the window.
#include <gtk/gtk.h>

#include "platform/linux/identity.h"
#include "platform/linux/toolkit.h"

extern "C" GResource* zembu_icons_get_resource(void);

namespace zembu::platform::linux_desktop {
namespace {

constexpr const char* kIconResourcePath = "/app/zembu/desktop/icons";

}  // namespace

Ref<GApplication> new_application(const char* identifier) {
  return Ref<GApplication>::take(
      G_APPLICATION(gtk_application_new(identifier, G_APPLICATION_DEFAULT_FLAGS)));
}

void install_menus(GApplication* app, GMenuModel* menubar, std::span<const Accel> accels) {
  // GTK 3 makes each key a menu item shows its action's only shortcut: the table's keys
  // replace them afterwards (none for the keys the page handles).
  gtk_application_set_menubar(GTK_APPLICATION(app), menubar);
  install_accels(app, accels);
  g_resources_register(zembu_icons_get_resource());
  gtk_icon_theme_add_resource_path(icon_theme(), kIconResourcePath);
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

}  // namespace zembu::platform::linux_desktop
