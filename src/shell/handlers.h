// The handlers that govern the main window's page, and the operations they hand work to.
// Each is a plain function; the window glue (window.cpp) turns WebKit's events into calls.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "downloads/destination.h"
#include "downloads/download.h"
#include "navigation/handoff_limit.h"
#include "platform/window.h"
#include "url/origin.h"
#include "url/url.h"

namespace zembu {

// What the navigation handler holds, fixed when the window is built.
struct NavigationState {
  url::Origin web_origin;
  std::shared_ptr<download::Downloads> downloads;
  std::shared_ptr<HandoffLimit> handoffs;  // shared with the new-window and notification hooks
};

// navigation.cpp: true allows the navigation; reveal URLs and other origins are cancelled.
bool navigation_handler(const NavigationState& state, const url::Url& url);
// navigation.cpp: hands the address to the system; the request is always refused.
void new_window_handler(HandoffLimit& handoffs, const url::Url& url);

// handoff.cpp: opens the URL with the system's handler for its scheme, without blocking
// the main loop; a failure, or a refusal of the hand-off limit, is one line on standard
// error.
void browse(HandoffLimit& handoffs, const url::Url& url);
// handoff.cpp: shows the file selected in its folder; a failure, or a refusal of the limit,
// is one line on standard error.
void reveal(HandoffLimit& handoffs, const std::filesystem::path& path);

// downloads.cpp: the download handler's two reports. `held` keeps the destinations of
// downloads in progress, so that no two downloads are given the same file.
bool download_requested(download::Downloads& downloads, Destinations& held, platform::Page page,
                        const url::Url& url, const std::filesystem::path& destination);
void download_finished(download::Downloads& downloads, Destinations& held, platform::Page page,
                       const url::Url& url, std::optional<std::filesystem::path> path,
                       bool success);
// downloads.cpp: the native notification about a finished download (saved when `path`).
void downloaded(const std::optional<std::filesystem::path>& path);
// downloads.cpp: registers the listener that reveals a saved file when its notification is
// clicked. Called once by the setup step, before the main window is built.
void install_notification_actions(std::shared_ptr<HandoffLimit> handoffs);
// downloads.cpp: the destination of a download whose suggested file name is `suggested`.
std::filesystem::path download_destination(Destinations& held, std::string_view suggested);

}  // namespace zembu
