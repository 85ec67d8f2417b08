// Which proxy each request of the updater goes through.
//
// The environment first: when a proxy variable names a proxy (or under CGI, see
// `environment_decides`), libcurl reads the environment itself, as curl does:
// `http_proxy`/`HTTP_PROXY` for http URLs, `https_proxy`/`HTTPS_PROXY` for https,
// `all_proxy`/`ALL_PROXY` for both, and `no_proxy`/`NO_PROXY`. A variable set for one run is the
// user's choice for that run. libcurl ignores an upper-case `HTTP_PROXY`; `proxy_override` fills
// that gap.
//
// Otherwise the system's settings answer, address by address: GIO's proxy resolver (see
// system_proxy.h), whose answers `curl_proxy` turns into what libcurl understands.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zembu::update::http {

// Looks up one environment variable: its value (possibly empty), or none when unset.
using EnvFn = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_env(std::string_view name);

// Whether libcurl's reading of the environment decides, and the system's settings are not
// asked: when a proxy variable names a proxy (is set and not empty; `no_proxy` alone names
// none), and under CGI (`REQUEST_METHOD` set), where a request's "Proxy:" header arrives as
// `HTTP_PROXY`: libcurl never reads that name, but the system's resolver would.
bool environment_decides(const EnvFn& env);

// The proxy to pass for a request to a URL with `scheme` (lower case), or none to leave the
// choice to libcurl: the value of `HTTP_PROXY` for an http URL when `http_proxy` is unset
// and `HTTP_PROXY` is set and not empty. Under CGI (`REQUEST_METHOD` set) `HTTP_PROXY`
// can come from a request's "Proxy:" header, so it is not used there.
std::optional<std::string> proxy_override(std::string_view scheme, const EnvFn& env);

// One answer of the system's resolver ("direct://", "http://host:port", "socks5://...")
// as libcurl's proxy setting: "" for direct, the URL for http and https proxies, and the
// SOCKS kinds with the same meaning (GIO's "socks5" and "socks" let the proxy resolve the
// host name, which libcurl calls "socks5h"). None for a kind libcurl cannot use.
std::optional<std::string> curl_proxy(std::string_view answer);

}  // namespace zembu::update::http
