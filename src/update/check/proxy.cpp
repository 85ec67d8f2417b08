/*
 * Helps settle which proxy a request uses: libcurl's own reading of the environment, a value
 * passed explicitly, or a converted answer of the system's resolver. Variables are read through
 * the `EnvFn` a caller gives, so another environment can stand in for the process's.
 */
#include "update/check/proxy.h"

#include <cstdlib>

namespace zembu::update::http {
namespace {

bool names(const EnvFn& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  return value && !value->empty();
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  // A string_view need not end in a NUL, which getenv requires, hence the temporary string.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

bool environment_decides(const EnvFn& env) {
  if (env("REQUEST_METHOD")) return true;
  for (std::string_view name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (names(env, name)) return true;
  }
  return false;
}

std::optional<std::string> proxy_override(std::string_view scheme, const EnvFn& env) {
  if (scheme != "http") return std::nullopt;
  if (env("http_proxy")) return std::nullopt;  // libcurl uses it (an empty one means none)
  if (env("REQUEST_METHOD")) return std::nullopt;
  std::optional<std::string> upper = env("HTTP_PROXY");
  if (!upper || upper->empty()) return std::nullopt;
  return upper;
}

std::optional<std::string> curl_proxy(std::string_view answer) {
  struct Kind {
    std::string_view gio;   // the scheme of GIO's answer
    std::string_view curl;  // the scheme libcurl is given
  };
  static constexpr Kind kKinds[] = {
      {"http", "http"},      {"https", "https"},     {"socks", "socks5h"},
      {"socks5", "socks5h"}, {"socks4a", "socks4a"}, {"socks4", "socks4"},
  };
  // The empty string is a real setting, "no proxy", and differs from none, which marks an unusable
  // answer.
  if (answer == "direct://") return std::string();
  std::size_t end = answer.find("://");
  if (end == std::string_view::npos || end + 3 == answer.size()) return std::nullopt;
  std::string_view scheme = answer.substr(0, end);
  for (const Kind& kind : kKinds) {
    if (kind.gio == scheme) return std::string(kind.curl) + std::string(answer.substr(end));
  }
  return std::nullopt;
}

}  // namespace zembu::update::http
