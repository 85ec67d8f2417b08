#include "update/check/proxy.h"

#include <cstdlib>

namespace zembu::update::http {

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> proxy_override(std::string_view scheme, const EnvFn& env) {
  if (scheme != "http") return std::nullopt;
  if (env("http_proxy")) return std::nullopt;  // libcurl uses it (an empty one means none)
  if (env("REQUEST_METHOD")) return std::nullopt;
  std::optional<std::string> upper = env("HTTP_PROXY");
  if (!upper || upper->empty()) return std::nullopt;
  return upper;
}

}  // namespace zembu::update::http
