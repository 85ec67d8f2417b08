// Every fixed text of the updater, defined once. "{}" stands for a value or an error text.
#pragma once

#include <string_view>

namespace zembu::update::texts {

// The one line the update task writes when an update fails.
inline constexpr std::string_view kCouldNotUpdate = "Could not update Zembu: {}";

// The updater block of the configuration, checked when the updater service is registered.
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kMissingField = "missing field `{}`";
inline constexpr std::string_view kInvalidType = "invalid type for `{}`: expected {}";

// ---- The HTTP client (http.cpp). Its own texts; every one names the URL. ----
// A request that got no usable answer: "{}" the URL, then the cause.
inline constexpr std::string_view kRequestFailed = "error sending request for url ({}): {}";
// The body of the final answer could not be read whole: "{}" the URL, then the cause.
inline constexpr std::string_view kBodyReadFailed = "error reading response body for url ({}): {}";
// Causes, filled into one of the two texts above.
inline constexpr std::string_view kTooManyRedirects = "too many redirects (more than {})";
inline constexpr std::string_view kBodyOverLimit = "the body is larger than the limit of {} bytes";
inline constexpr std::string_view kBodyAnnouncedOverLimit =
    "the announced Content-Length {} is larger than the limit of {} bytes";
inline constexpr std::string_view kCaFileUnreadable = "could not read the CA file {}: {}";
// ---- End of the HTTP client's texts. ----

}  // namespace zembu::update::texts
