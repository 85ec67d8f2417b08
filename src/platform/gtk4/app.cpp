// The application on GTK 4: a GtkApplication unique under the app identifier, the standard
// menu bar, the window icon and the setup step.
#include "platform/app.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk4/keys.h"
#include "platform/gtk4/rendering.h"
#include "platform/gtk4/shell.h"
#include "platform/linux/gobject.h"
#include "platform/linux/menus.h"
#include "window/commands.h"

extern "C" GResource* zembu_icons_get_resource(void);

namespace zembu::platform::linux_gtk {
namespace {

constexpr const char* kIconResourcePath = "/app/zembu/desktop/icons";
constexpr const char* kNoDisplay = "cannot open the display";
constexpr const char* kUnknownError = "an unknown error";

std::atomic<bool> g_quitting{false};

// The keys of every action, but those the page handles itself (cut, copy, paste, select
// all: the web view acts on them after the page has seen them).
void add_shortcuts(GtkApplication* app) {
  for (const window::Accelerators& accels : window::accelerators()) {
    const std::string action(accels.action);
    std::vector<std::string> keys(accels.keys.begin(), accels.keys.end());
    std::vector<const char*> list;
    for (const std::string& k : keys) list.push_back(k.c_str());
    list.push_back(nullptr);
    gtk_application_set_accels_for_action(app, action.c_str(), list.data());
  }
}

void about(GSimpleAction*, GVariant*, gpointer data) {
  GtkWindow* parent = gtk_application_get_active_window(GTK_APPLICATION(data));
  gtk_show_about_dialog(parent, "program-name", identity().name.c_str(), "version",
                        identity().version.c_str(), "logo-icon-name", identity().identifier.c_str(),
                        nullptr);
}

// Quit closes the main window as its close button does, so the page may keep unsaved work;
// the application ends when the window goes.
void quit(GSimpleAction*, GVariant*, gpointer data) {
  if (!close_main_window(GTK_APPLICATION(data))) quit_app(G_APPLICATION(data));
}

const GActionEntry kActions[] = {
    {"about", about, nullptr, nullptr, nullptr, {}},
    {"quit", quit, nullptr, nullptr, nullptr, {}},
};

void install_icon() {
  g_resources_register(zembu_icons_get_resource());
  gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                   kIconResourcePath);
  gtk_window_set_default_icon_name(identity().identifier.c_str());
}

struct Running {
  const AppSpec* spec;
  std::shared_ptr<AppShared> shared;
  bool set_up = false;
  std::optional<std::string> setup_error;
};

void on_startup(GApplication* app, gpointer) {
  g_action_map_add_action_entries(G_ACTION_MAP(app), kActions, G_N_ELEMENTS(kActions), app);
  add_shortcuts(GTK_APPLICATION(app));
  gtk_application_set_menubar(GTK_APPLICATION(app), G_MENU_MODEL(menubar().get()));
  install_icon();
}

// No exception leaves the setup step into the event loop: it becomes the step's failure.
Result<void> run_setup(const Running& running) {
  try {
    return running.spec->setup(AppHandle(running.shared));
  } catch (const std::exception& e) {
    return Error{e.what()};
  } catch (...) {
    return Error{kUnknownError};
  }
}

// Shows the window that is already open, in front: a second start of the app asks the
// running one to activate.
void present(GApplication* app) {
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(app));
  if (windows) gtk_window_present(GTK_WINDOW(windows->data));
}

void on_activate(GApplication* app, gpointer data) {
  Running& running = *static_cast<Running*>(data);
  if (running.set_up) return present(app);
  running.set_up = true;
  // Keep the application alive through the setup step even if it builds no window.
  g_application_hold(app);
  Result<void> setup = run_setup(running);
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

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kReleaseName = "ReleaseName";
constexpr int kReleaseTimeoutMs = 5000;

// Gives up the application's name on the session bus once its event loop is over, so that
// a process started after run_app returns (a relaunch) becomes the running instance instead
// of handing itself to this one. GLib would release the name only when the application
// object goes, which a window still open at Quit delays until the process ends.
void leave_session(GApplication* app) {
  if (!g_application_get_is_registered(app) || g_application_get_is_remote(app)) return;
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  const char* id = g_application_get_application_id(app);
  if (!bus || !id) return;
  std::unique_ptr<GVariant, decltype(&g_variant_unref)> reply(
      g_dbus_connection_call_sync(bus, kBusName, kBusPath, kBusName, kReleaseName,
                                  g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"),
                                  G_DBUS_CALL_FLAGS_NONE, kReleaseTimeoutMs, nullptr, nullptr),
      g_variant_unref);
}

}  // namespace

void quit_app(GApplication* app) {
  g_quitting = true;
  g_application_quit(app);
}

bool quitting() {
  return g_quitting;
}

}  // namespace zembu::platform::linux_gtk

namespace zembu::platform {

// What the handles share with the main thread.
struct AppShared {
  std::mutex lock;
  bool ended = false;           // guarded by `lock`
  GApplication* app = nullptr;  // main thread only, while the loop runs
  bool restart = false;         // main thread only
};

namespace {

struct Posted {
  std::shared_ptr<AppShared> shared;
  std::function<void()> job;
};

gboolean run_posted(gpointer data) {
  Posted& posted = *static_cast<Posted*>(data);
  bool ended;
  {
    std::lock_guard hold(posted.shared->lock);
    ended = posted.shared->ended;
  }
  if (!ended) {
    try {
      posted.job();
    } catch (...) {
      // A posted job reports its own failures; nothing may unwind into the event loop.
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

bool AppHandle::post(std::function<void()> job) const {
  std::lock_guard hold(shared_->lock);
  if (shared_->ended) return false;
  // The source owns the job until it has run or the context drops it.
  auto posted = std::make_unique<Posted>(Posted{shared_, std::move(job)});
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted.release(),
                  [](gpointer data) { std::unique_ptr<Posted>(static_cast<Posted*>(data)); });
  return true;
}

bool AppHandle::ended() const {
  std::lock_guard hold(shared_->lock);
  return shared_->ended;
}

void AppHandle::quit_for_restart() const {
  if (!shared_->app) return;
  shared_->restart = true;
  linux_gtk::quit_app(shared_->app);
}

AppEnd run_app(const AppSpec& spec) {
  using namespace linux_gtk;
  set_identity(Identity{spec.name, spec.version, spec.identifier});
  g_set_application_name(spec.name.c_str());
  // The window's X11 class (name and class) is the application id, which the desktop
  // entry's StartupWMClass names, so that docks match the window to its entry.
  g_set_prgname(spec.identifier.c_str());
  {
    RendererChoice renderer;
    // Without a display GTK would end the process itself; report it as the shell's failure.
    if (!gtk_init_check()) return AppEnd{AppEnd::Kind::ShellFailed, kNoDisplay};
    renderer.started(gdk_display_get_default());
  }
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    gdk_x11_display_set_program_class(gdk_display_get_default(), spec.identifier.c_str());
  }
#endif

  // One instance per user: a second start hands "activate" to the running instance, which
  // presents its window, and ends with status 0. Two processes never share the website data.
  Ref<GtkApplication> app = Ref<GtkApplication>::take(
      gtk_application_new(spec.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  auto shared = std::make_shared<AppShared>();
  shared->app = G_APPLICATION(app.get());
  Running running{&spec, shared, false, std::nullopt};
  g_signal_connect(app.get(), "startup", G_CALLBACK(on_startup), &running);
  g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate), &running);
  g_signal_connect(app.get(), "shutdown", G_CALLBACK(on_shutdown), &running);

  // The program reads no command line of its own: GApplication gets none to parse.
  int status = g_application_run(G_APPLICATION(app.get()), 0, nullptr);
  {
    std::lock_guard hold(shared->lock);
    shared->ended = true;
    shared->app = nullptr;
  }
  leave_session(G_APPLICATION(app.get()));
  if (running.setup_error) return AppEnd{AppEnd::Kind::SetupFailed, *running.setup_error};
  if (status != 0) {
    return AppEnd{AppEnd::Kind::ShellFailed,
                  "the event loop ended with status " + std::to_string(status)};
  }
  return AppEnd{shared->restart ? AppEnd::Kind::Restart : AppEnd::Kind::Quit, {}};
}

}  // namespace zembu::platform
