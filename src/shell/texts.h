// Every fixed text of the program's own, defined once. Lines written to standard error
// are built from these formats, "{}" standing for the value or error text.
#pragma once

#include <string_view>

namespace zembu::texts {

// Start-up failures: the message, ": " and the error's description; status 101.
inline constexpr std::string_view kBadWebOrigin = "ZEMBU_WEB_ORIGIN at build time is a URL";
inline constexpr std::string_view kNoConfigThread = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kConfigPanicked =
    "the generated application context panicked during creation";
inline constexpr std::string_view kShellFailed = "the Desktop app runs";
inline constexpr std::string_view kSetupFailed = "Failed to setup app";
inline constexpr std::string_view kSetupHookError = "error encountered during setup hook: ";
inline constexpr int kStartupFailureStatus = 101;

// Failures after start-up: one line each on standard error.
inline constexpr std::string_view kCouldNotOpen = "Could not open {} in the browser: {}";
inline constexpr std::string_view kCouldNotShow = "Could not show {}: {}";
inline constexpr std::string_view kCouldNotTell = "Could not tell the page about a download: {}";
inline constexpr std::string_view kCouldNotNotify = "Could not show the download notification: {}";

// Error texts of the hand-off to the system, for kCouldNotOpen and kCouldNotShow.
inline constexpr std::string_view kSchemeNotHandedOff = "the scheme {} is not handed to the system";
inline constexpr std::string_view kTooManyHandoffs = "too many hand-offs at once";
inline constexpr std::string_view kAddressTooLong = "the address is longer than 2 MiB";

// Download notifications.
inline constexpr std::string_view kSavedTitle = "Downloaded {}";
inline constexpr std::string_view kSavedBody = "Click to show it in its folder.";
// The body when the notification server cannot deliver clicks: the folder by name.
inline constexpr std::string_view kSavedPlainBody = "Saved in {}.";
inline constexpr std::string_view kFailedTitle = "Download failed";
inline constexpr std::string_view kFailedBody = "The file was not saved. Try downloading it again.";
// The label of a click on a saved download's notification, for servers that name it.
inline constexpr std::string_view kShowInFolder = "Show in folder";

// Page messages about downloads.
inline constexpr std::string_view kRevealScheme = "zembu-reveal";
inline constexpr std::string_view kEventScriptHead =
    "window.dispatchEvent(new CustomEvent('zembu:download', { detail: ";
inline constexpr std::string_view kEventScriptTail = " }))";

}  // namespace zembu::texts
