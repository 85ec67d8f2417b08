/*
 * Builds WebKit's memory pressure settings from a limit in MiB, and the data, cache and cookie
 * paths from an application id through GLib's path functions.
 */
#include "platform/webkit/website_data.h"

#include "platform/linux/gobject.h"

namespace zembu::platform::linux_desktop {
namespace {

constexpr const char* kCookieFile = "cookies.sqlite";

// A null string becomes an empty one, since std::string cannot be built from a null pointer.
std::string path(GText built) {
  return built ? built.get() : "";
}

}  // namespace

PressureSettings pressure_settings(unsigned limit_mib) {
  PressureSettings settings(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit_mib);
  return settings;
}

WebsiteDataPaths website_data_paths(const std::string& identifier) {
  WebsiteDataPaths paths;
  paths.data = path(GText(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr)));
  paths.cache = path(GText(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr)));
  // Built from paths.data, so that must be set first.
  paths.cookies = path(GText(g_build_filename(paths.data.c_str(), kCookieFile, nullptr)));
  return paths;
}

}  // namespace zembu::platform::linux_desktop
