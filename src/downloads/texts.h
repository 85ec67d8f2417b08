// The downloads' fixed texts, defined once: the page's messages, the notifications and
// the failure lines, "{}" standing for the value or error text.
#pragma once

#include <string_view>

namespace zembu::download::texts {

// Failures after start-up: one line each on standard error.
inline constexpr std::string_view kCouldNotTell = "Could not tell the page about a download: {}";
inline constexpr std::string_view kCouldNotNotify = "Could not show the download notification: {}";
inline constexpr std::string_view kCouldNotDownload = "Could not download {}: {}";

// Download notifications.
inline constexpr std::string_view kSavedTitle = "Downloaded {}";
inline constexpr std::string_view kSavedBody = "Click to show it in its folder.";
// The body when the notification server cannot deliver clicks: the folder by name.
inline constexpr std::string_view kSavedPlainBody = "Saved in {}.";
inline constexpr std::string_view kFailedTitle = "Download failed";
inline constexpr std::string_view kFailedBody = "The file was not saved. Try downloading it again.";
// The label of a click on a saved download's notification, for servers that name it.
inline constexpr std::string_view kShowInFolder = "Show in folder";

// Page messages about downloads, and the scheme of the link that reveals a saved one.
inline constexpr std::string_view kRevealScheme = "zembu-reveal";
inline constexpr std::string_view kEventScriptHead =
    "window.dispatchEvent(new CustomEvent('zembu:download', { detail: ";
inline constexpr std::string_view kEventScriptTail = " }))";

}  // namespace zembu::download::texts
