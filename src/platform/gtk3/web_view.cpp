// The web view as WebKit2GTK 4.1 makes it: its website data through a website data manager
// of the web context, the sandbox WebKit2GTK 4.1 leaves off unless asked, and downloads,
// which the web context announces and which are given a file URI.
#include <webkit2/webkit2.h>

#include "platform/linux/toolkit.h"
#include "platform/webkit/website_data.h"

namespace zembu::platform::linux_desktop {

void limit_network_memory() {
  PressureSettings settings = pressure_settings(kNetworkProcessLimitMiB);
  webkit_website_data_manager_set_memory_pressure_settings(settings.get());
}

WebView new_web_view(const std::string& identifier, WebKitSettings* settings,
                     WebKitUserContentManager* content) {
  const WebsiteDataPaths paths = website_data_paths(identifier);
  auto manager = Ref<WebKitWebsiteDataManager>::take(
      webkit_website_data_manager_new("base-data-directory", paths.data.c_str(),
                                      "base-cache-directory", paths.cache.c_str(), nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), paths.cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  PressureSettings pressure = pressure_settings(kWebProcessLimitMiB);
  auto context = Ref<WebKitWebContext>::take(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                   "memory-pressure-settings", pressure.get(), nullptr)));
  webkit_web_context_set_cache_model(context.get(), kCacheModel);
  // The web processes, which run the pages' scripts, run in WebKit's bubblewrap sandbox, as
  // they always do with WebKitGTK 6.0. WebKit2GTK 4.1 leaves it off unless asked, before the
  // first web process starts.
  webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                   "user-content-manager", content, "settings", settings, nullptr));
  return {view, Ref<GObject>::share(G_OBJECT(context.get()))};
}

// A path that has no file URI (not absolute) leaves the destination unset, and WebKit fails
// the download rather than write it elsewhere.
void set_download_destination(WebKitDownload* download, const std::filesystem::path& path) {
  GText uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (uri) webkit_download_set_destination(download, uri.get());
}

}  // namespace zembu::platform::linux_desktop
