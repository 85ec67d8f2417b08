// The application: its identity, the setup step and the event loop. The platform backend
// (GtkApplication on Linux) implements this; nothing above it includes a toolkit header.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace zembu::platform {

struct AppSpec {
  std::string name;        // shown by About
  std::string version;     // shown by About
  std::string identifier;  // the application id
  // Runs once on the main thread when the event loop has started; a failure stops the
  // application.
  std::function<Result<void>()> setup;
};

// How the event loop ended.
struct AppEnd {
  enum class Kind { Quit, ShellFailed, SetupFailed };
  Kind kind = Kind::Quit;
  std::string error;  // the shell's or the setup step's error
};

// Runs the application until Quit or until its last window closes. The standard menu is
// installed before the setup step runs.
AppEnd run_app(const AppSpec& spec);

}  // namespace zembu::platform
