// The start-up's fixed texts, defined once. The fatal lines are built from these: the
// message, ": " and the error's description.
#pragma once

#include <string_view>

namespace zembu::shell::texts {

// Start-up failures: the message, ": " and the error's description; status 101.
inline constexpr std::string_view kBadWebOrigin = "ZEMBU_WEB_ORIGIN at build time is a URL";
inline constexpr std::string_view kNoConfigThread = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kConfigPanicked =
    "the generated application context panicked during creation";
inline constexpr std::string_view kShellFailed = "the Desktop app runs";
inline constexpr std::string_view kSetupFailed = "Failed to setup app";
inline constexpr std::string_view kSetupHookError = "error encountered during setup hook: ";
inline constexpr std::string_view kUnknownError = "an unknown error";
inline constexpr int kStartupFailureStatus = 101;

}  // namespace zembu::shell::texts
