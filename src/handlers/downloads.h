// The download handler's reports, the notification about a finished download and the
// listener of its clicks. Each is a plain function; the window glue turns WebKit's events
// into calls.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "downloads/destination.h"
#include "downloads/download.h"
#include "handoff/handoff.h"
#include "platform/window.h"
#include "url/url.h"

namespace zembu {

// The download handler's two reports. `held` keeps the destinations of downloads in
// progress, so that no two downloads are given the same file.
bool download_requested(download::Downloads& downloads, download::Destinations& held,
                        platform::Page page, const url::Url& url,
                        const std::filesystem::path& destination);
void download_finished(download::Downloads& downloads, download::Destinations& held,
                       platform::Page page, const url::Url& url,
                       std::optional<std::filesystem::path> path, bool success);
// The native notification about a finished download (saved when `path`).
void downloaded(const std::optional<std::filesystem::path>& path);
// Registers the listener that reveals a saved file when its notification is clicked.
// Called once by the setup step, before the main window is built.
void install_notification_actions(Handoffs handoffs);
// A download refused before its address was parsed (too long: `why`).
void download_refused(Lines& lines, std::string_view address, std::string_view why);
// The destination of a download whose suggested file name is `suggested`.
std::filesystem::path download_destination(download::Destinations& held,
                                           std::string_view suggested);

}  // namespace zembu
