// The download handler: where downloads go, what the page is told about them, and the
// notification about a download that ends while the window is in the background.
#include <cstdlib>
#include <system_error>

#include "base/format.h"
#include "downloads/destination.h"
#include "downloads/detail.h"
#include "downloads/texts.h"
#include "handlers/downloads.h"
#include "handoff/handoff.h"
#include "platform/folders.h"
#include "platform/notifier.h"

namespace zembu {
namespace {

// Hands the event about `detail` to the page; a failure is one line on standard error.
void tell(const platform::Page& page, const download::Detail& detail) {
  if (auto told = page.evaluate(download::event_script(detail)); !told) {
    report(download::texts::kCouldNotTell, {told.error().message});
  }
}

std::optional<std::filesystem::path> home() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> current() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return path;
}

}  // namespace

std::filesystem::path download_destination(download::Destinations& held,
                                           std::string_view suggested) {
  auto folder = download::downloads_folder(platform::user_download_dir(), home(), current());
  if (folder) {
    // A folder that cannot be made fails the download when the view writes to it.
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
  }
  return held.reserve(folder.value_or(std::filesystem::path()), suggested);
}

bool download_requested(download::Downloads& downloads, download::Destinations& held,
                        platform::Page page, const url::Url& url,
                        const std::filesystem::path& destination) {
  auto id = downloads.start(url, destination);
  held.start(url.href(), destination);
  tell(page, download::going(id, destination));
  return true;
}

void download_finished(download::Downloads& downloads, download::Destinations& held,
                       platform::Page page, const url::Url& url,
                       std::optional<std::filesystem::path> path, bool success) {
  auto end = downloads.end(url, std::move(path), success);
  held.end(url.href());
  tell(page, download::notice(url, end));
  if (page.focused().value_or(false)) return;  // unknown focus counts as the background
  downloaded(end.saved ? end.path : std::nullopt);
}

void downloaded(const std::optional<std::filesystem::path>& path) {
  platform::Notification notification;
  if (path) {
    notification.title = fill(download::texts::kSavedTitle, {download::name(*path)});
    notification.body = download::texts::kSavedBody;
    notification.plain_body =
        fill(download::texts::kSavedPlainBody, {download::name(path->parent_path())});
    notification.click =
        platform::Click{std::string(download::texts::kShowInFolder), path->native()};
  } else {
    notification.title = download::texts::kFailedTitle;
    notification.body = download::texts::kFailedBody;
  }
  platform::notify(notification, [](const Error& error) {
    report(download::texts::kCouldNotNotify, {error.message});
  });
}

void install_notification_actions(Handoffs handoffs) {
  platform::listen([handoffs = std::move(handoffs)](const platform::NotificationAction& action) {
    if (action.saved.empty() || action.action != platform::kClickAction) return;
    reveal(handoffs, action.saved);
  });
}

void download_refused(Lines& lines, std::string_view address, std::string_view why) {
  lines.write(download::texts::kCouldNotDownload, address, why);
}

}  // namespace zembu
