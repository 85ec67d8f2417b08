// Which proxy the updater's HTTP client hands libcurl itself.
//
// libcurl reads the proxy environment on its own: `http_proxy` (lower case only) for http
// URLs, `https_proxy`/`HTTPS_PROXY` for https, `all_proxy`/`ALL_PROXY` for both, and
// `no_proxy`/`NO_PROXY`. It ignores an upper-case `HTTP_PROXY`; this module fills that gap
// and nothing else. libcurl applies NO_PROXY to a proxy passed this way too, so a host
// listed there still goes direct.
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

// The proxy to pass for a request to a URL with `scheme` (lower case), or none to leave the
// choice to libcurl: the value of `HTTP_PROXY` for an http URL when `http_proxy` is unset
// and `HTTP_PROXY` is set and not empty. Under CGI (`REQUEST_METHOD` set) `HTTP_PROXY`
// can come from a request's "Proxy:" header, so it is not used there.
std::optional<std::string> proxy_override(std::string_view scheme, const EnvFn& env);

}  // namespace zembu::update::http
