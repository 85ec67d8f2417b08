/*
 * Runs the application from start to exit status. The web origin is parsed first, then the
 * configuration is built on a thread that is joined before anything else happens, and only then
 * does the event loop start. The loop calls back into `setup`, which starts the updater before it
 * builds the main window. A failure at any of these stages is reported with its error text and
 * ends in the startup failure status.
 */
#include "lib/run.h"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/format.h"
#include "download.h"
#include "lib/config.h"
#include "lib/handlers.h"
#include "lib/settings.h"
#include "lib/texts.h"
#include "lib/window.h"
#include "platform/app.h"
#include "update/config.h"
#include "update/update.h"
#include "url/url.h"

namespace zembu {
namespace {

constexpr std::string_view kFatal = "{}: {}";
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

int fail(std::string_view message, std::string_view error) {
  report(kFatal, {message, error});
  return texts::kStartupFailureStatus;
}

// Thread entry point: `out` is the caller's `optional`, which stays valid because the caller joins
// this thread before it returns.
void* build_config(void* out) {
  try {
    *static_cast<std::optional<config::Config>*>(out) = config::build();
  } catch (...) {
    // An exception must not leave a thread's start function, as that would call `std::terminate`;
    // the process ends here with the startup status instead, without running destructors or exit
    // handlers.
    report(texts::kConfigPanicked, {});
    std::_Exit(texts::kStartupFailureStatus);
  }
  return nullptr;
}

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it.
Result<config::Config> config_on_thread() {
  std::optional<config::Config> config;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The pthread calls return their error code instead of setting `errno`, so `rc` carries the
  // first failure, and no thread is created if the stack size is refused.
  int rc = pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, build_config, &config);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return Error{os_error(rc)};
  }
  pthread_join(thread, nullptr);
  // The `optional` is filled by now: `build_config` either stores a value or ends the process.
  return std::move(*config);
}

Error setup_error(const Error& cause) {
  return Error{std::string(texts::kSetupHookError) + cause.message};
}

// The setup step, once, on the main thread when the event loop has started.
Result<void> setup(const url::Url& web_origin_url, const std::string& updater_block) {
  Result<update::UpdaterConfig> updater = update::read_config(updater_block);
  if (!updater) return setup_error(updater.error());
  update::start(std::move(*updater));
  auto downloads = std::make_shared<download::Downloads>();
  auto handoffs = std::make_shared<HandoffLimit>();
  // The listener gets a copy of the pointer and the window takes the original below, so both hold
  // the same limit.
  install_notification_actions(handoffs);
  Result<void> window =
      build_main_window(web_origin_url, std::move(downloads), std::move(handoffs));
  if (!window) return setup_error(window.error());
  return {};
}

}  // namespace

int run() {
  Result<url::Url> web_origin_url = url::parse(settings::web_origin());
  if (!web_origin_url) return fail(texts::kBadWebOrigin, web_origin_url.error().message);

  Result<config::Config> config = config_on_thread();
  if (!config) return fail(texts::kNoConfigThread, config.error().message);

  platform::AppSpec app;
  app.name = config->name;
  app.version = config->version;
  app.identifier = config->identifier;
  // The callback owns its URL and updater text; `web_origin_url` is moved from here and must not
  // be read afterwards.
  app.setup = [url = std::move(*web_origin_url), updater = config->updater]() {
    return setup(url, updater);
  };
  platform::AppEnd end = platform::run_app(app);
  switch (end.kind) {
    case platform::AppEnd::Kind::Quit:
      return EXIT_SUCCESS;
    case platform::AppEnd::Kind::ShellFailed:
      return fail(texts::kShellFailed, end.error);
    case platform::AppEnd::Kind::SetupFailed:
      return fail(texts::kSetupFailed, end.error);
  }
  return EXIT_SUCCESS;
}

}  // namespace zembu
