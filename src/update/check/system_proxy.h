// The system's proxies for one address, as GIO's proxy resolver answers: on GNOME the
// desktop's settings (manual proxies, or a PAC file run by glib-networking's pacrunner
// through libproxy), elsewhere libproxy's reading of the system. GIO is GLib's I/O library,
// not a toolkit: the updater stays below the window shell.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zembu::update::http {

// The proxies to try for `url`, in the resolver's order, as libcurl's proxy settings:
// "" for a direct connection (see `curl_proxy`). Answers libcurl cannot use are left out.
// Fails with the resolver's text when it has no answer (a PAC script that fails), when none
// of its answers can be used, and when `cancelled` turns true meanwhile.
Result<std::vector<std::string>> system_proxies(std::string_view url,
                                                const std::atomic<bool>* cancelled = nullptr);

}  // namespace zembu::update::http
