#include "platform/gtk3/memory.h"

#include <memory>

namespace zembu::platform::linux_gtk {
namespace {

constexpr const char* kCookieFile = "cookies.sqlite";

using PressureSettings =
    std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)>;

PressureSettings pressure_settings(unsigned limit_mib) {
  PressureSettings settings(webkit_memory_pressure_settings_new(),
                            webkit_memory_pressure_settings_free);
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit_mib);
  return settings;
}

}  // namespace

void limit_network_memory() {
  PressureSettings settings = pressure_settings(kNetworkProcessLimitMiB);
  webkit_website_data_manager_set_memory_pressure_settings(settings.get());
}

// Website data lives in a folder named by the application id under the XDG homes.
Ref<WebKitWebContext> web_context(const std::string& identifier) {
  using Text = std::unique_ptr<char, decltype(&g_free)>;
  Text data(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr), g_free);
  Text cache(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr), g_free);
  Text cookies(g_build_filename(data.get(), kCookieFile, nullptr), g_free);
  auto manager = Ref<WebKitWebsiteDataManager>::take(webkit_website_data_manager_new(
      "base-data-directory", data.get(), "base-cache-directory", cache.get(), nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  PressureSettings settings = pressure_settings(kWebProcessLimitMiB);
  auto context = Ref<WebKitWebContext>::take(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                   "memory-pressure-settings", settings.get(), nullptr)));
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // The web processes, which run the pages' scripts, run in WebKit's bubblewrap sandbox, as
  // they always do with WebKitGTK 6.0. WebKit2GTK 4.1 leaves it off unless asked, before the
  // first web process starts.
  webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  return context;
}

}  // namespace zembu::platform::linux_gtk
