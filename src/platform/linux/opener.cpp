// The open command through GSubprocess, and the file manager through GDBus.
#include "platform/opener.h"

#include <gio/gio.h>

#include <memory>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "platform/linux/activation.h"
#include "platform/linux/child_environment.h"
#include "platform/linux/gobject.h"
#include "platform/texts.h"

namespace zembu::platform {
namespace {

using linux_desktop::Activation;
using linux_desktop::GText;
using linux_desktop::OwnedError;
using linux_desktop::OwnedVariant;
using linux_desktop::Ref;

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kFileManagerInterface = "org.freedesktop.FileManager1";
constexpr const char* kShowItems = "ShowItems";
constexpr const char* kShowItemsArgs = "(^ass)";  // file URIs, startup id
// The startup id goes to the child in both variables: X11 desktops read the first, Wayland
// compositors the second.
constexpr const char* kStartupIdVariable = "DESKTOP_STARTUP_ID";
constexpr const char* kActivationTokenVariable = "XDG_ACTIVATION_TOKEN";
constexpr int kShowTimeoutMs = 5000;

// Runs `job` on the main loop: at once when the caller is the loop's own thread, else
// queued there. `job` runs exactly once, and no exception leaves it for GLib's frames.
template <class Job>
void on_main_loop(Job job) {
  auto held = std::make_unique<Job>(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<Job*>(data))();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
      },
      held.release(), [](gpointer data) { std::unique_ptr<Job> done(static_cast<Job*>(data)); });
}

// `program` and `args` as one text, each in double quotes: "/usr/bin/xdg-open" "mailto:a@b".
std::string command_text(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& word : argv) {
    if (!text.empty()) text.push_back(' ');
    text.push_back('"');
    for (const char c : word) {
      if (c == '"' || c == '\\') text.push_back('\\');
      text.push_back(c);
    }
    text.push_back('"');
  }
  return text;
}

struct Running {
  std::vector<std::string> argv;
  Ran done;
  Activation activation;
};

void finish(Running& running, const Result<void>& outcome) {
  if (!outcome) running.activation.failed();
  try {
    if (running.done) running.done(outcome);
  } catch (...) {
  }
}

void exited(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Running> running(static_cast<Running*>(data));
  GSubprocess* child = G_SUBPROCESS(source);
  GError* raw = nullptr;
  if (!g_subprocess_wait_finish(child, result, &raw)) {
    OwnedError error(raw);
    finish(*running, Error{error->message});
    return;
  }
  try {
    if (g_subprocess_get_if_exited(child)) {
      const int status = g_subprocess_get_exit_status(child);
      if (status == 0) return finish(*running, {});
      finish(*running, Error{fill(texts::kCommandExited,
                                  {command_text(running->argv), std::to_string(status)})});
    } else {
      finish(*running, Error{fill(texts::kCommandKilled,
                                  {command_text(running->argv),
                                   std::to_string(g_subprocess_get_term_sig(child))})});
    }
  } catch (...) {
  }
}

void spawn(std::unique_ptr<Running> running) {
  std::vector<const char*> argv;
  argv.reserve(running->argv.size() + 1);
  for (const std::string& word : running->argv) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  // The child brings the window it shows (the browser's, the file manager's) to the front
  // with the startup id of this launch.
  running->activation = Activation::begin(running->argv.front());
  const auto launcher =
      Ref<GSubprocessLauncher>::take(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
          G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
  for (const std::string& name : linux_desktop::added_variables()) {
    g_subprocess_launcher_unsetenv(launcher.get(), name.c_str());
  }
  if (const std::string& id = running->activation.id(); !id.empty()) {
    g_subprocess_launcher_setenv(launcher.get(), kStartupIdVariable, id.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher.get(), kActivationTokenVariable, id.c_str(), TRUE);
  }
  GError* raw = nullptr;
  const auto child =
      Ref<GSubprocess>::take(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &raw));
  if (!child) {
    OwnedError error(raw);
    finish(*running, Error{error->message});
    return;
  }
  // The wait keeps the child object until it has exited.
  g_subprocess_wait_async(child.get(), nullptr, exited, running.release());
}

struct Showing {
  std::string open_command;
  std::string file;       // canonical path
  std::string folder;     // the folder that holds it
  Activation activation;  // of the file manager
};

void show_folder(const Showing& showing) {
  auto running = std::make_unique<Running>();
  running->argv = {showing.open_command, showing.folder};
  spawn(std::move(running));
}

void shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Showing> showing(static_cast<Showing*>(data));
  GError* raw = nullptr;
  const OwnedVariant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  OwnedError error(raw);
  if (reply) return;
  try {
    showing->activation.failed();
    show_folder(*showing);
  } catch (...) {
  }
}

void connected(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Showing> showing(static_cast<Showing*>(data));
  GError* raw = nullptr;
  const auto bus = Ref<GDBusConnection>::take(g_bus_get_finish(result, &raw));
  OwnedError error(raw);
  GText uri(bus ? g_filename_to_uri(showing->file.c_str(), nullptr, nullptr) : nullptr);
  try {
    if (!uri) return show_folder(*showing);
    const char* uris[] = {uri.get(), nullptr};
    // The file manager brings its window to the front with the startup id.
    showing->activation = Activation::begin_file_manager(showing->open_command);
    GVariant* args = g_variant_new(kShowItemsArgs, uris, showing->activation.id().c_str());
    g_dbus_connection_call(bus.get(), kFileManagerName, kFileManagerPath, kFileManagerInterface,
                           kShowItems, args, nullptr, G_DBUS_CALL_FLAGS_NONE, kShowTimeoutMs,
                           nullptr, shown, showing.release());
  } catch (...) {
  }
}

}  // namespace

void run(std::string program, std::vector<std::string> args, Ran done) {
  auto running = std::make_unique<Running>();
  running->argv.reserve(args.size() + 1);
  running->argv.push_back(std::move(program));
  for (std::string& arg : args) running->argv.push_back(std::move(arg));
  running->done = std::move(done);
  on_main_loop([running = std::move(running)]() mutable { spawn(std::move(running)); });
}

void show_file(std::string open_command, const std::filesystem::path& path) {
  auto showing = std::make_unique<Showing>(
      Showing{std::move(open_command), path.native(), path.parent_path().native(), {}});
  on_main_loop([showing = std::move(showing)]() mutable {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, connected, showing.release());
  });
}

}  // namespace zembu::platform
