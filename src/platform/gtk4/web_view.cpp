// The web view as WebKitGTK 6.0 makes it: its website data in a network session, which
// also announces the downloads; the web processes always run in WebKit's sandbox here.
#include <webkit/webkit.h>

#include "platform/linux/toolkit.h"
#include "platform/webkit/website_data.h"

namespace zembu::platform::linux_desktop {

// Sets the limit for network processes started by sessions created after this call, so it must run
// before the first new_web_view.
void limit_network_memory() {
  PressureSettings settings = pressure_settings(kNetworkProcessLimitMiB);
  webkit_network_session_set_memory_pressure_settings(settings.get());
}

WebView new_web_view(const std::string& identifier, WebKitSettings* settings,
                     WebKitUserContentManager* content) {
  const WebsiteDataPaths paths = website_data_paths(identifier);
  auto session = Ref<WebKitNetworkSession>::take(
      webkit_network_session_new(paths.data.c_str(), paths.cache.c_str()));
  // Without this the cookie manager keeps cookies in memory only, and they would be lost when the
  // app ends.
  webkit_cookie_manager_set_persistent_storage(
      webkit_network_session_get_cookie_manager(session.get()), paths.cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  PressureSettings pressure = pressure_settings(kWebProcessLimitMiB);
  // The memory settings can only be given while the context is constructed, hence g_object_new;
  // the same holds for the view's context and session below.
  auto context = Ref<WebKitWebContext>::take(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure.get(), nullptr)));
  webkit_web_context_set_cache_model(context.get(), kCacheModel);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "network-session",
                   session.get(), "user-content-manager", content, "settings", settings, nullptr));
  // `session` drops its reference on return, so the result carries one of its own. The view is
  // still a floating reference, which open_window holds until a parent takes it.
  return {view, Ref<GObject>::share(G_OBJECT(session.get()))};
}

void set_download_destination(WebKitDownload* download, const std::filesystem::path& path) {
  // WebKitGTK 6.0 takes a plain path here, not a file URI.
  webkit_download_set_destination(download, path.c_str());
}

}  // namespace zembu::platform::linux_desktop
