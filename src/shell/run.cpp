#include "shell/run.h"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/format.h"
#include "config/config.h"
#include "config/settings.h"
#include "downloads/download.h"
#include "handlers/downloads.h"
#include "platform/app.h"
#include "platform/folders.h"
#include "platform/later.h"
#include "shell/restart.h"
#include "shell/texts.h"
#include "shell/window.h"
#include "update/check/config.h"
#include "update/check/updater.h"
#include "update/texts.h"
#include "update/update.h"
#include "url/url.h"

namespace zembu {
namespace {

constexpr std::string_view kFatal = "{}: {}";
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

int fail(std::string_view message, std::string_view error) {
  report(kFatal, {message, error});
  return shell::texts::kStartupFailureStatus;
}

void* build_config(void* out) {
  try {
    *static_cast<std::optional<config::Config>*>(out) = config::build();
  } catch (...) {
    report(shell::texts::kConfigPanicked, {});
    std::_Exit(shell::texts::kStartupFailureStatus);
  }
  return nullptr;
}

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it.
Result<config::Config> config_on_thread() {
  std::optional<config::Config> config;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, build_config, &config);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return Error{os_error(rc)};
  }
  pthread_join(thread, nullptr);
  return std::move(*config);
}

Error setup_error(const Error& cause) {
  return Error{std::string(shell::texts::kSetupHookError) + cause.message};
}

// What the update task needs of the running application.
update::Host update_host(const platform::AppHandle& app, const config::Config& config,
                         std::shared_ptr<RestartGate> restart) {
  update::Host host;
  host.version = config.version;
  host.identifier = config.identifier;
  host.executable = update::current_executable();
  host.tmp_dir = platform::temporary_dir();
  host.home = platform::home_dir();
  host.pkexec = settings::pkexec();
  host.post = [app](std::function<void()> job) { return app.post(std::move(job)); };
  host.ended = [app] { return app.ended(); };
  host.restart = [app, restart = std::move(restart)] {
    return app.post([restart] { restart->request(); });
  };
  return host;
}

// What run() keeps of the setup step: the update task, which must end before the process.
struct Started {
  std::unique_ptr<update::Task> update;
  std::optional<std::filesystem::path> executable;  // what a restart starts again
};

// The setup step, once, on the main thread when the event loop has started.
Result<void> setup(const platform::AppHandle& app, const url::Url& web_origin_url,
                   const config::Config& config, Started& started) {
  Result<update::UpdaterConfig> updater = update::read_config(config.updater);
  if (!updater) return setup_error(updater.error());
  auto restart = std::make_shared<RestartGate>(app);
  update::Host host = update_host(app, config, restart);
  if (host.executable) started.executable = *host.executable;
  started.update = update::start(std::move(*updater), std::move(host));
  auto downloads = std::make_shared<download::Downloads>();
  // The page and the notification clicks draw on limits of their own: a page that empties
  // its limit cannot turn the user's click into a refusal. Both share the refusal lines.
  auto lines = std::make_shared<Lines>(platform::later);
  const std::string open_command(settings::open_command());
  install_notification_actions(Handoffs{open_command, std::make_shared<HandoffLimit>(), lines});
  Result<void> window =
      build_main_window(web_origin_url, std::move(downloads),
                        Handoffs{open_command, std::make_shared<HandoffLimit>(), lines}, restart);
  if (!window) return setup_error(window.error());
  return {};
}

// After an installed update: the new version starts, this process ends with status 0.
int restart(const Started& started) {
  if (started.executable) {
    if (Result<void> relaunched = platform::relaunch(*started.executable); !relaunched) {
      report(update::texts::kCouldNotUpdate, {relaunched.error().message});
    }
  }
  return EXIT_SUCCESS;
}

}  // namespace

int run() {
  Result<url::Url> web_origin_url = url::parse(settings::web_origin());
  if (!web_origin_url) return fail(shell::texts::kBadWebOrigin, web_origin_url.error().message);

  Result<config::Config> config = config_on_thread();
  if (!config) return fail(shell::texts::kNoConfigThread, config.error().message);

  platform::AppSpec app;
  app.name = config->name;
  app.version = config->version;
  app.identifier = config->identifier;
  Started started;
  // Whatever the setup step throws is its failure: status 101, never an abort.
  app.setup = [url = std::move(*web_origin_url), &config = *config,
               &started](const platform::AppHandle& handle) -> Result<void> {
    try {
      return setup(handle, url, config, started);
    } catch (const std::exception& e) {
      return setup_error(Error{e.what()});
    } catch (...) {
      return setup_error(Error{std::string(shell::texts::kUnknownError)});
    }
  };
  platform::AppEnd end = platform::run_app(app);
  // The update task ends first: a check or a download is abandoned, an installation is
  // waited for.
  bool installed = started.update && started.update->finish();
  switch (end.kind) {
    case platform::AppEnd::Kind::Quit:
      return installed ? restart(started) : EXIT_SUCCESS;
    case platform::AppEnd::Kind::Restart:
      return restart(started);
    case platform::AppEnd::Kind::ShellFailed:
      return fail(shell::texts::kShellFailed, end.error);
    case platform::AppEnd::Kind::SetupFailed:
      return fail(shell::texts::kSetupFailed, end.error);
  }
  return EXIT_SUCCESS;
}

}  // namespace zembu
