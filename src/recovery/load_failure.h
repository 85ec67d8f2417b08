// Which failed loads mean that the web origin cannot be reached. WebKit reports through the
// same signal the loads that were only stopped: a navigation the policy refused or handed
// to the system, a response that became a download, a load cancelled by a newer one. Those
// keep what the window shows; only a load of the web origin that the network could not
// complete is answered with the offline page.
#pragma once

#include <string_view>

namespace zembu::recovery {

// A load's error as WebKit gives it: the error domain's name and the code in that domain.
struct LoadError {
  std::string_view domain;  // "g-io-error-quark", "WebKitPolicyError", ...
  int code = 0;
};

// Whether `error` says the server could not be reached or could not answer (no network, a
// name that does not resolve, a refused or broken connection, a failed TLS handshake),
// rather than that the load was stopped on purpose.
bool unreachable(const LoadError& error);

// Whether `uri` is an address of the web origin (`web_origin` serialized).
bool of_web_origin(std::string_view uri, std::string_view web_origin);

// Whether the window answers the failed main-frame load of `uri` with the offline page:
// the load was of the web origin (`web_origin` serialized, "https://app.zembu.example")
// and it failed for want of the network.
bool shows_offline_page(const LoadError& error, std::string_view uri, std::string_view web_origin);

}  // namespace zembu::recovery
