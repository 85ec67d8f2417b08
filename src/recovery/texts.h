// The texts of the pages the window shows in place of the web application: when the web
// origin cannot be reached, and while a page that keeps crashing waits to be loaded again.
// "{}" stands for a value, in order.
#pragma once

#include <string_view>

namespace zembu::recovery::texts {

// The app's name, then the host of the web origin.
inline constexpr std::string_view kOfflineHeading = "{} can't reach {}";
// The app's name.
inline constexpr std::string_view kOfflineRetrying =
    "{} tries again by itself, and as soon as the network changes.";
inline constexpr std::string_view kCrashedHeading = "The page stopped working";
// The app's name, then the wait (kOneSecond or kSeconds).
inline constexpr std::string_view kCrashedReloading = "{} loads it again in {}.";
inline constexpr std::string_view kOneSecond = "1 second";
inline constexpr std::string_view kSeconds = "{} seconds";
inline constexpr std::string_view kRetry = "Retry";

}  // namespace zembu::recovery::texts
