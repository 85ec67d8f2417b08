// The update task: once per launch it checks the update endpoints, downloads and verifies a
// newer release, installs it over the app bundle and asks for a restart. A failure is one
// line on standard error ("Could not update Zembu: ..."); no update prints nothing; the
// application runs on either way.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"
#include "update/check/config.h"

namespace zembu::update {

// What the task needs of the running application. The functions may be called from the
// task's worker thread.
struct Host {
  std::string version;                                // the running version
  std::string identifier;                             // the app's identifier
  Result<std::filesystem::path> executable{Error{}};  // read at start, before any update
  std::filesystem::path tmp_dir;                      // TMPDIR, else the system's temporary folder
  std::optional<std::filesystem::path> home;          // the user's home folder, when known
  std::string pkexec;  // runs the replacement with administrator rights
  // dpkg's lists of installed files: a bundle dpkg installed is left to the package manager.
  std::filesystem::path dpkg_info{"/var/lib/dpkg/info"};
  // Runs `job` on the main thread; false when the application has ended.
  std::function<bool(std::function<void()>)> post;
  // Whether the application's event loop has ended.
  std::function<bool()> ended;
  // Asks the main thread to restart the application; false when it could not be asked.
  std::function<bool()> restart;
};

// The running task. Going away, it abandons a check or a download in progress and waits
// for an installation to finish, so the task never outlives what it uses.
class Task {
 public:
  Task(UpdaterConfig config, Host host);
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task();

  // Ends the task as the destructor does. True when an installed update is still to be
  // started because the application ended before the restart could be asked for.
  bool finish();

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> restart_pending{false};
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Starts the update task and returns at once.
std::unique_ptr<Task> start(UpdaterConfig config, Host host);

// The update sequence: obtain the updater, check, download and verify, install, then ask
// for the restart. Succeeds without doing anything when there is no update.
// `restart_pending` is set when the restart could not be asked for.
Result<void> install(const UpdaterConfig& config, const Host& host,
                     const std::atomic<bool>& cancelled, std::atomic<bool>& restart_pending);

}  // namespace zembu::update
