// The application: its identity, the setup step and the event loop. The platform backend
// (GtkApplication on Linux) implements this; nothing above it includes a toolkit header.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace zembu::platform {

struct AppShared;

// A handle on the running application that any thread may hold and copy.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppShared> shared) : shared_(std::move(shared)) {}

  // Runs `job` on the main thread, from the event loop. False, and `job` never runs, when
  // the event loop has ended.
  bool post(std::function<void()> job) const;
  // Whether the event loop has ended.
  bool ended() const;
  // Ends the event loop so that run_app returns AppEnd::Kind::Restart. Main thread only.
  void quit_for_restart() const;

 private:
  std::shared_ptr<AppShared> shared_;
};

struct AppSpec {
  std::string name;        // shown by About
  std::string version;     // shown by About
  std::string identifier;  // the application id
  // Runs once on the main thread when the event loop has started; a failure stops the
  // application.
  std::function<Result<void>(AppHandle)> setup;
};

// How the event loop ended.
struct AppEnd {
  enum class Kind { Quit, Restart, ShellFailed, SetupFailed };
  Kind kind = Kind::Quit;
  std::string error;  // the shell's or the setup step's error
};

// Runs the application until Quit or until its last window closes. The standard menu is
// installed before the setup step runs.
AppEnd run_app(const AppSpec& spec);

// Starts `executable` again as a new process, in a session of its own, with standard input
// from /dev/null and the same arguments and environment as this process. Call after
// run_app has returned: the application has then released its name on the session bus, so
// the new process does not hand itself to this one.
Result<void> relaunch(const std::filesystem::path& executable);

}  // namespace zembu::platform
