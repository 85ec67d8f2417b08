#include "platform/webkit/website_data.h"

#include "platform/linux/gobject.h"

namespace zembu::platform::linux_desktop {
namespace {

constexpr const char* kCookieFile = "cookies.sqlite";

std::string path(GText built) {
  return built ? built.get() : "";
}

}  // namespace

PressureSettings pressure_settings(const PressureLevels& levels) {
  PressureSettings settings(webkit_memory_pressure_settings_new());
  WebKitMemoryPressureSettings* s = settings.get();
  webkit_memory_pressure_settings_set_memory_limit(s, levels.limit_mib);
  // Strict first: WebKit refuses a conservative share at or above the strict one.
  if (levels.strict > 0) webkit_memory_pressure_settings_set_strict_threshold(s, levels.strict);
  if (levels.conservative > 0) {
    webkit_memory_pressure_settings_set_conservative_threshold(s, levels.conservative);
  }
  if (levels.poll_seconds > 0) {
    webkit_memory_pressure_settings_set_poll_interval(s, levels.poll_seconds);
  }
  return settings;
}

WebsiteDataPaths website_data_paths(const std::string& identifier) {
  WebsiteDataPaths paths;
  paths.data = path(GText(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr)));
  paths.cache = path(GText(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr)));
  paths.cookies = path(GText(g_build_filename(paths.data.c_str(), kCookieFile, nullptr)));
  return paths;
}

}  // namespace zembu::platform::linux_desktop
