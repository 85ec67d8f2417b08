/*
 * Turns the window's command table into nested GIO menus: the bar holds submenus, each made of
 * unlabelled sections that the toolkit sets apart with separators.
 */
#include "platform/linux/menus.h"

#include <string>

#include "window/commands.h"

namespace zembu::platform::linux_desktop {

Ref<GMenu> menubar() {
  Ref<GMenu> bar = Ref<GMenu>::take(g_menu_new());
  for (const window::Menu& submenu : window::menus()) {
    Ref<GMenu> menu = Ref<GMenu>::take(g_menu_new());
    Ref<GMenu> section = Ref<GMenu>::take(g_menu_new());
    for (const window::Item& item : submenu.items) {
      // An empty label marks a separator: items A, B, "", C become the sections [A, B] and [C].
      if (item.label.empty()) {
        g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
        // The menu refers to the section just appended, so later items need a new one.
        section = Ref<GMenu>::take(g_menu_new());
        continue;
      }
      const std::string label(item.label);
      const std::string action(item.action);
      Ref<GMenuItem> entry = Ref<GMenuItem>::take(g_menu_item_new(label.c_str(), action.c_str()));
      const std::string keys(window::shown_key(item.action));
      // This only shows the key beside the item; on_startup hands the working accelerators to
      // install_menus.
      if (!keys.empty()) g_menu_item_set_attribute(entry.get(), "accel", "s", keys.c_str());
      g_menu_append_item(section.get(), entry.get());
    }
    // No separator follows the last group, so it is appended here.
    g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
    const std::string label(submenu.label);
    g_menu_append_submenu(bar.get(), label.c_str(), G_MENU_MODEL(menu.get()));
  }
  return bar;
}

}  // namespace zembu::platform::linux_desktop
