// The fixed texts of the update check: the updater block, the endpoints' answers, the release
// manifest, the HTTP client and the download. "{}" stands for a value or an error text.
#pragma once

#include <string_view>

namespace zembu::update::texts {

// The updater block of the configuration, checked when the updater service is registered.
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

inline constexpr std::string_view kMissingField = "missing field `{}`";

inline constexpr std::string_view kInvalidType = "invalid type for `{}`: expected {}";

// Obtaining the updater.
inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";

inline constexpr std::string_view kNoBundlePath =
    "Failed to determine updater package extract path.";

// The check: the answers of the endpoints and the release manifest.
inline constexpr std::string_view kNoValidRelease =
    "Could not fetch a valid release JSON from the remote";

inline constexpr std::string_view kBadBody = "error decoding response body: {}";

inline constexpr std::string_view kDuplicateField = "duplicate field `{}`";

inline constexpr std::string_view kUrlNotSet =
    "the `url` field was not set on the updater response";

inline constexpr std::string_view kSignatureNotSet =
    "the `signature` field was not set on the updater response";

inline constexpr std::string_view kInvalidPubDate = "invalid value for `pub_date`: {}";

inline constexpr std::string_view kInvalidVersion = "invalid value for `version`: {}: {}";

inline constexpr std::string_view kInvalidUrl = "invalid value for `{}`: {}";

inline constexpr std::string_view kNoFallbackPlatform =
    "None of the fallback platforms `{}` were found in the response `platforms` object";

// The download.
inline constexpr std::string_view kDownloadStatus = "`Download request failed with status: {}`";

// A request that got no usable answer: "{}" the URL, then the cause.
inline constexpr std::string_view kRequestFailed = "error sending request for url ({}): {}";

// The body of the final answer could not be read whole: "{}" the URL, then the cause.
inline constexpr std::string_view kBodyReadFailed = "error reading response body for url ({}): {}";

// Causes, filled into one of the two texts above.
inline constexpr std::string_view kNotHttps =
    "the address is not https, and plain http is allowed only with "
    "`dangerousInsecureTransportProtocol`";

inline constexpr std::string_view kBadRedirect = "the redirect's Location {} is not a URL: {}";

inline constexpr std::string_view kTooManyRedirects = "too many redirects (more than {})";

inline constexpr std::string_view kBodyOverLimit = "the body is larger than the limit of {} bytes";

inline constexpr std::string_view kBodyAnnouncedOverLimit =
    "the announced Content-Length {} is larger than the limit of {} bytes";

// The system's proxy for an address.
inline constexpr std::string_view kProxyLookupFailed =
    "could not find the system's proxy for the address: {}";

inline constexpr std::string_view kNoUsableProxy =
    "the system's proxy settings name only proxies of a kind that is not supported ({})";

// A server that stalls: the connection does not open, or the transfer all but stops.
inline constexpr std::string_view kConnectTimedOut = "no connection within {} seconds";

// The whole transfer, redirects included, took longer than its deadline. "{}" the seconds.
inline constexpr std::string_view kTookTooLong = "the transfer did not end within {} seconds";

// A transfer or content coding that the client did not ask for. "{}" the header, its value.
inline constexpr std::string_view kUnrequestedCoding =
    "the answer uses a coding not asked for: {}: {}";

inline constexpr std::string_view kTooSlow =
    "the transfer stalled: less than {} bytes a second over {} seconds";

// A release manifest nested deeper than any manifest is.
inline constexpr std::string_view kTooDeep = "the JSON nests deeper than {} levels";
inline constexpr std::string_view kTooManyValues = "the JSON holds more than {} values";

inline constexpr std::string_view kCaFileUnreadable = "could not read the CA file {}: {}";

}  // namespace zembu::update::texts
