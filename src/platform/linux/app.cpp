// The application on GTK 4: a non-unique GtkApplication, the standard menu bar, the
// window icon and the setup step.
#include "platform/app.h"

#include <gtk/gtk.h>

#include <atomic>
#include <exception>
#include <optional>

#include "platform/linux/gobject.h"
#include "platform/linux/rendering.h"
#include "platform/linux/shell.h"

extern "C" GResource* zembu_icons_get_resource(void);

namespace zembu::platform::linux_gtk {
namespace {

constexpr const char* kIconResourcePath = "/app/zembu/desktop/icons";
constexpr const char* kNoDisplay = "cannot open the display";

Identity g_identity;
std::atomic<bool> g_quitting{false};

struct Item {
  const char* label;  // nullptr starts a new section
  const char* action;
};
struct Submenu {
  const char* label;
  std::initializer_list<Item> items;
};

// The standard menus; the window's own actions ("win.*") are added by the window.
const Submenu kMenus[] = {
    {"Zembu", {{"About Zembu", "app.about"}, {nullptr, nullptr}, {"Quit", "app.quit"}}},
    {"File", {{"Close Window", "win.close"}}},
    {"Edit",
     {{"Undo", "win.undo"},
      {"Redo", "win.redo"},
      {nullptr, nullptr},
      {"Cut", "win.cut"},
      {"Copy", "win.copy"},
      {"Paste", "win.paste"},
      {"Select All", "win.select-all"}}},
    {"View", {{"Full Screen", "win.fullscreen"}}},
    {"Window",
     {{"Minimize", "win.minimize"},
      {"Maximize", "win.maximize"},
      {nullptr, nullptr},
      {"Close Window", "win.close"}}},
};

struct Accel {
  const char* action;
  const char* keys;
};
// The editing keys (Ctrl+Z, Ctrl+C, ...) are left to the web view, which handles them
// itself after the page has seen them; an accelerator would take them from the page.
const Accel kAccels[] = {
    {"app.quit", "<Control>q"},
    {"win.close", "<Control>w"},
    {"win.fullscreen", "F11"},
};

Ref<GMenu> menubar() {
  Ref<GMenu> bar = Ref<GMenu>::take(g_menu_new());
  for (const Submenu& submenu : kMenus) {
    Ref<GMenu> menu = Ref<GMenu>::take(g_menu_new());
    Ref<GMenu> section = Ref<GMenu>::take(g_menu_new());
    for (const Item& item : submenu.items) {
      if (!item.label) {
        g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
        section = Ref<GMenu>::take(g_menu_new());
        continue;
      }
      g_menu_append(section.get(), item.label, item.action);
    }
    g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
    g_menu_append_submenu(bar.get(), submenu.label, G_MENU_MODEL(menu.get()));
  }
  return bar;
}

void about(GSimpleAction*, GVariant*, gpointer data) {
  GtkWindow* parent = gtk_application_get_active_window(GTK_APPLICATION(data));
  gtk_show_about_dialog(parent, "program-name", g_identity.name.c_str(), "version",
                        g_identity.version.c_str(), "logo-icon-name", g_identity.identifier.c_str(),
                        nullptr);
}

void quit(GSimpleAction*, GVariant*, gpointer data) {
  g_quitting = true;
  g_application_quit(G_APPLICATION(data));
}

const GActionEntry kActions[] = {
    {"about", about, nullptr, nullptr, nullptr, {}},
    {"quit", quit, nullptr, nullptr, nullptr, {}},
};

void install_icon() {
  g_resources_register(zembu_icons_get_resource());
  gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                   kIconResourcePath);
  gtk_window_set_default_icon_name(g_identity.identifier.c_str());
}

struct Running {
  const AppSpec* spec;
  bool set_up = false;
  std::optional<std::string> setup_error;
};

void on_startup(GApplication* app, gpointer) {
  g_action_map_add_action_entries(G_ACTION_MAP(app), kActions, G_N_ELEMENTS(kActions), app);
  for (const Accel& accel : kAccels) {
    const char* keys[] = {accel.keys, nullptr};
    gtk_application_set_accels_for_action(GTK_APPLICATION(app), accel.action, keys);
  }
  gtk_application_set_menubar(GTK_APPLICATION(app), G_MENU_MODEL(menubar().get()));
  install_icon();
}

// No exception leaves the setup step into the event loop: it becomes the step's failure.
Result<void> run_setup(const AppSpec& spec) {
  try {
    return spec.setup();
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

void on_activate(GApplication* app, gpointer data) {
  Running& running = *static_cast<Running*>(data);
  if (running.set_up) return;
  running.set_up = true;
  // Keep the application alive through the setup step even if it builds no window.
  g_application_hold(app);
  Result<void> setup = run_setup(*running.spec);
  g_application_release(app);
  if (!setup) {
    running.setup_error = setup.error().message;
    g_quitting = true;
    g_application_quit(app);
  }
}

void on_shutdown(GApplication*, gpointer) {
  g_quitting = true;
}

}  // namespace

const Identity& identity() {
  return g_identity;
}
bool quitting() {
  return g_quitting;
}

}  // namespace zembu::platform::linux_gtk

namespace zembu::platform {

AppEnd run_app(const AppSpec& spec) {
  using namespace linux_gtk;
  g_identity = Identity{spec.name, spec.version, spec.identifier};
  g_set_application_name(spec.name.c_str());
  choose_renderer();
  // Without a display GTK would end the process itself; report it as the shell's failure.
  if (!gtk_init_check()) return AppEnd{AppEnd::Kind::ShellFailed, kNoDisplay};

  Ref<GtkApplication> app = Ref<GtkApplication>::take(
      gtk_application_new(spec.identifier.c_str(), G_APPLICATION_NON_UNIQUE));
  Running running{&spec, false, std::nullopt};
  g_signal_connect(app.get(), "startup", G_CALLBACK(on_startup), &running);
  g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate), &running);
  g_signal_connect(app.get(), "shutdown", G_CALLBACK(on_shutdown), &running);

  // The program reads no command line of its own: GApplication gets none to parse.
  int status = g_application_run(G_APPLICATION(app.get()), 0, nullptr);
  if (running.setup_error) return AppEnd{AppEnd::Kind::SetupFailed, *running.setup_error};
  if (status != 0) {
    return AppEnd{AppEnd::Kind::ShellFailed,
                  "the event loop ended with status " + std::to_string(status)};
  }
  return AppEnd{};
}

}  // namespace zembu::platform
