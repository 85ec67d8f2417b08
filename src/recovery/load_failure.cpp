#include "recovery/load_failure.h"

#include "url/origin.h"
#include "url/url.h"

namespace zembu::recovery {
namespace {

// GLib's and libsoup's error domains, which WebKit passes on for network failures.
constexpr std::string_view kGioDomain = "g-io-error-quark";
constexpr std::string_view kResolverDomain = "g-resolver-error-quark";
constexpr std::string_view kTlsDomain = "g-tls-error-quark";
constexpr std::string_view kSoupSessionDomain = "soup-session-error-quark";
constexpr int kGioCancelled = 19;  // G_IO_ERROR_CANCELLED

// WebKit's own network errors: only these two are failures of the network; the others are
// a cancelled load, a scheme nothing handles and a missing local file.
constexpr std::string_view kWebKitNetworkDomain = "WebKitNetworkError";
constexpr int kWebKitNetworkFailed = 399;     // WEBKIT_NETWORK_ERROR_FAILED
constexpr int kWebKitNetworkTransport = 300;  // WEBKIT_NETWORK_ERROR_TRANSPORT

// WebKitPolicyError (a refused navigation, a response turned into a download, a port the
// engine refuses), WebKitDownloadError and WebKitMediaError never count: each is a load
// stopped on purpose.

}  // namespace

bool unreachable(const LoadError& error) {
  if (error.domain == kGioDomain) return error.code != kGioCancelled;
  if (error.domain == kResolverDomain || error.domain == kTlsDomain ||
      error.domain == kSoupSessionDomain) {
    return true;
  }
  if (error.domain == kWebKitNetworkDomain) {
    return error.code == kWebKitNetworkFailed || error.code == kWebKitNetworkTransport;
  }
  return false;
}

bool of_web_origin(std::string_view uri, std::string_view web_origin) {
  Result<url::Url> parsed = url::parse(uri);
  if (!parsed) return false;
  const url::Origin origin = url::origin(*parsed);
  return !origin.opaque && origin.serialize() == web_origin;
}

bool shows_offline_page(const LoadError& error, std::string_view uri, std::string_view web_origin) {
  return unreachable(error) && of_web_origin(uri, web_origin);
}

}  // namespace zembu::recovery
