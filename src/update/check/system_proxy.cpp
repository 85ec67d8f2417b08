#include "update/check/system_proxy.h"

#include <gio/gio.h>

#include <memory>

#include "base/format.h"
#include "update/check/proxy.h"
#include "update/check/texts.h"

namespace zembu::update::http {
namespace {

struct StrvDeleter {
  void operator()(gchar** list) const { g_strfreev(list); }
};
struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

Result<std::vector<std::string>> system_proxies(std::string_view url) {
  // The default resolver is GIO's own, shared by the process: not released here.
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  GError* raw_error = nullptr;
  std::unique_ptr<gchar*, StrvDeleter> answers(
      g_proxy_resolver_lookup(resolver, std::string(url).c_str(), nullptr, &raw_error));
  std::unique_ptr<GError, ErrorDeleter> error(raw_error);
  if (error) {
    // A PAC file's failure comes from the pacrunner over D-Bus: its text without the D-Bus
    // error name.
    g_dbus_error_strip_remote_error(error.get());
    return Error{fill(texts::kProxyLookupFailed, {error->message})};
  }

  std::vector<std::string> proxies;
  std::string_view unusable;  // the first unusable kind; only its scheme, never credentials
  std::size_t count = 0;
  for (gchar** answer = answers.get(); answer && *answer; ++answer, ++count) {
    if (std::optional<std::string> proxy = curl_proxy(*answer)) {
      proxies.push_back(std::move(*proxy));
    } else if (unusable.empty()) {
      unusable = std::string_view(*answer);
      unusable = unusable.substr(0, unusable.find(':'));
    }
  }
  if (count == 0) proxies.emplace_back();  // no answer at all: direct, as GIO's own default
  if (proxies.empty()) return Error{fill(texts::kNoUsableProxy, {unusable})};
  return proxies;
}

}  // namespace zembu::update::http
