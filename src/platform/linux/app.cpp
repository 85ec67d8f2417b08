// The application: unique under the app identifier, the standard menu bar, the setup step
// and the event loop. What needs the toolkit comes from the backend (linux/toolkit.h).
#include "platform/app.h"

#include <gio/gio.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/child_environment.h"
#include "platform/linux/gobject.h"
#include "platform/linux/menus.h"
#include "platform/linux/shell.h"
#include "platform/linux/toolkit.h"
#include "window/commands.h"

namespace zembu::platform::linux_desktop {
namespace {

constexpr const char* kNoDisplay = "cannot open the display";
constexpr const char* kUnknownError = "an unknown error";

std::atomic<bool> g_quitting{false};

void about(GSimpleAction*, GVariant*, gpointer data) {
  show_about(G_APPLICATION(data));
}

// Quit closes the main window as its close button does, so the page may keep unsaved work;
// the application ends when the window goes.
void quit(GSimpleAction*, GVariant*, gpointer data) {
  if (!close_main_window(G_APPLICATION(data))) quit_app(G_APPLICATION(data));
}

const GActionEntry kActions[] = {
    {"about", about, nullptr, nullptr, nullptr, {}},
    {"quit", quit, nullptr, nullptr, nullptr, {}},
};

struct Running {
  const AppSpec* spec;
  std::shared_ptr<AppShared> shared;
  bool set_up = false;
  std::optional<std::string> setup_error;
};

void on_startup(GApplication* app, gpointer) {
  g_action_map_add_action_entries(G_ACTION_MAP(app), kActions, G_N_ELEMENTS(kActions), app);
  // The keys of every action, but those the page handles itself (cut, copy, paste, select
  // all: the web view acts on them after the page has seen them).
  const std::vector<window::Accelerators> table = window::accelerators();
  std::vector<std::vector<std::string>> texts;
  std::vector<std::vector<const char*>> keys;
  std::vector<Accel> accels;
  for (const window::Accelerators& entry : table) {
    texts.emplace_back(entry.keys.begin(), entry.keys.end());
    texts.back().emplace_back(entry.action);
  }
  for (std::size_t n = 0; n < texts.size(); ++n) {
    const std::vector<std::string>& t = texts[n];
    std::vector<const char*>& list = keys.emplace_back();
    for (std::size_t i = 0; i + 1 < t.size(); ++i) list.push_back(t[i].c_str());
    list.push_back(nullptr);
    accels.push_back(Accel{t.back().c_str(), list.data(), table[n].page_first});
  }
  install_menus(app, G_MENU_MODEL(menubar().get()), accels);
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

void on_activate(GApplication* app, gpointer data) {
  Running& running = *static_cast<Running*>(data);
  // A second start of the app asks the running one to activate.
  if (running.set_up) return present_window(app);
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
  OwnedVariant reply(g_dbus_connection_call_sync(
      bus, kBusName, kBusPath, kBusName, kReleaseName, g_variant_new("(s)", id),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kReleaseTimeoutMs, nullptr, nullptr));
}

}  // namespace

void quit_app(GApplication* app) {
  g_quitting = true;
  g_application_quit(app);
}

bool quitting() {
  return g_quitting;
}

}  // namespace zembu::platform::linux_desktop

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
  linux_desktop::quit_app(shared_->app);
}

AppEnd run_app(const AppSpec& spec) {
  using namespace linux_desktop;
  // Before any thread: what WebKit's processes alone run with.
  add_webkit_environment();
  set_identity(Identity{spec.name, spec.version, spec.identifier});
  g_set_application_name(spec.name.c_str());
  // The windows' X11 name and class are the application id, which the desktop entry's
  // StartupWMClass names, so that docks match the window to its entry.
  g_set_prgname(spec.identifier.c_str());
  // Without a display GTK would end the process itself; report it as the shell's failure.
  if (!start_toolkit()) return AppEnd{AppEnd::Kind::ShellFailed, kNoDisplay};

  // One instance per user: a second start hands "activate" to the running instance, which
  // presents its window, and ends with status 0. Two processes never share the website data.
  Ref<GApplication> app = new_application(spec.identifier.c_str());
  auto shared = std::make_shared<AppShared>();
  shared->app = app.get();
  Running running{&spec, shared, false, std::nullopt};
  g_signal_connect(app.get(), "startup", G_CALLBACK(on_startup), &running);
  g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate), &running);
  g_signal_connect(app.get(), "shutdown", G_CALLBACK(on_shutdown), &running);

  // The program reads no command line of its own: GApplication gets none to parse.
  int status = g_application_run(app.get(), 0, nullptr);
  {
    std::lock_guard hold(shared->lock);
    shared->ended = true;
    shared->app = nullptr;
  }
  leave_session(app.get());
  if (running.setup_error) return AppEnd{AppEnd::Kind::SetupFailed, *running.setup_error};
  if (status != 0) {
    return AppEnd{AppEnd::Kind::ShellFailed,
                  "the event loop ended with status " + std::to_string(status)};
  }
  return AppEnd{shared->restart ? AppEnd::Kind::Restart : AppEnd::Kind::Quit, {}};
}

}  // namespace zembu::platform
