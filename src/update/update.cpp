#include "update/update.h"

#include <cctype>
#include <chrono>
#include <future>

#include "base/format.h"
#include "update/check/updater.h"
#include "update/install/bundle.h"
#include "update/install/install.h"
#include "update/texts.h"
#include "url/url.h"

namespace zembu::update {
namespace {

constexpr auto kMainThreadPoll = std::chrono::milliseconds(100);

// Runs `job` on the main thread and waits for its outcome; a job that cannot be posted, or
// that the ending application never runs, fails.
Result<void> on_main_thread(const Host& host, const std::function<Result<void>()>& job) {
  auto outcome = std::make_shared<std::promise<Result<void>>>();
  std::future<Result<void>> answer = outcome->get_future();
  bool posted = host.post && host.post([outcome, job] {
    try {
      outcome->set_value(job());
    } catch (const std::exception& e) {
      outcome->set_value(Error{e.what()});
    }
  });
  if (!posted) return Error{std::string(texts::kApplicationEnded)};
  while (answer.wait_for(kMainThreadPoll) != std::future_status::ready) {
    if (host.ended && host.ended()) return Error{std::string(texts::kApplicationEnded)};
  }
  return answer.get();
}

InstallContext install_context(const Host& host, const std::filesystem::path& bundle) {
  InstallContext context;
  context.bundle = bundle;
  context.identifier = host.identifier;
  context.version = host.version;
  context.tmp_dir = host.tmp_dir;
  context.home = host.home;
  if (!host.pkexec.empty()) context.pkexec = host.pkexec;
  if (host.executable) context.swap_helper = host.executable->parent_path() / kSwapHelper;
  context.on_main_thread = [&host](const std::function<Result<void>()>& job) {
    return on_main_thread(host, job);
  };
  return context;
}

// The file name that the package's address ends in, percent-decoded: what the signature's
// "file:" field names.
std::string package_name(std::string_view address) {
  Result<url::Url> parsed = url::parse(address);
  if (!parsed || parsed->path.empty()) return {};
  const std::string& segment = parsed->path.back();
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() &&
        std::isxdigit(static_cast<unsigned char>(segment[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(segment[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(segment.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(segment[i]);
    }
  }
  return out;
}

// Removes what an installation that was cut short left in the work locations.
void tidy(const Host& host) {
  if (!host.executable) return;
  std::optional<std::filesystem::path> bundle = bundle_path(*host.executable);
  if (!bundle || bundle_owner(*bundle, host.dpkg_info) == BundleOwner::PackageManager) return;
  remove_leftovers(work_candidates(install_context(host, *bundle)), std::chrono::hours(24),
                   host.identifier);
}

}  // namespace

Result<void> install(const UpdaterConfig& config, const Host& host,
                     const std::atomic<bool>& cancelled, std::atomic<bool>& restart_pending) {
  if (!host.executable) return host.executable.error();
  // A bundle the package manager installed is updated by it: nothing is checked.
  if (std::optional<std::filesystem::path> bundle = bundle_path(*host.executable);
      bundle && bundle_owner(*bundle, host.dpkg_info) == BundleOwner::PackageManager) {
    return {};
  }
  Result<Updater> updater = obtain(config, host.version, *host.executable);
  if (!updater) return updater.error();
  updater->settings.cancelled = &cancelled;

  Result<std::optional<Update>> found = check(*updater);
  if (!found) return found.error();
  if (!*found) return {};

  // The callbacks do nothing: no progress is shown.
  Result<Bytes> package = download(*updater, **found);
  if (!package) return package.error();
  {
    Bytes bytes = std::move(*package);
    InstallContext context = install_context(host, updater->bundle);
    context.update_version = (*found)->version;
    context.signature = (*found)->signature;
    context.package_name = package_name((*found)->download_url);
    context.cancelled = &cancelled;
    Result<void> installed = update::install(context, bytes.span());
    if (!installed) return installed.error();
  }  // the package bytes are released here
  if (!host.restart || !host.restart()) restart_pending = true;
  return {};
}

// The failure texts carry what servers sent (versions, dates, addresses, keys): the line is
// written through one_line(), so it stays one line and holds no terminal control.
Task::Task(UpdaterConfig config, Host host) : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_, config = std::move(config), host = std::move(host)] {
    try {
      tidy(host);
      Result<void> done = install(config, host, state->cancelled, state->restart_pending);
      // A check or download abandoned because the application is ending is no failure.
      if (!done && !state->cancelled)
        report(texts::kCouldNotUpdate, {one_line(done.error().message)});
    } catch (const std::exception& e) {
      report(texts::kCouldNotUpdate, {one_line(e.what())});
    }
  });
}

bool Task::finish() {
  state_->cancelled = true;
  if (thread_.joinable()) thread_.join();
  return state_->restart_pending;
}

Task::~Task() {
  finish();
}

std::unique_ptr<Task> start(UpdaterConfig config, Host host) {
  return std::make_unique<Task>(std::move(config), std::move(host));
}

}  // namespace zembu::update
