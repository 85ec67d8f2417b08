// Where the main window keeps its website data, and how much memory WebKit's processes keep
// for the one web application it shows: the part that is the same in WebKit2GTK 4.1 and
// WebKitGTK 6.0 (each backend's web_view.cpp does the rest).
//
// WebKit's defaults are a browser's: a large memory cache of resources and of previously
// viewed pages, sized for many sites in many tabs, and a memory limit of the machine's
// memory (at most 3 GiB) before a process starts to give back its caches. One application
// on one origin needs neither: the window uses the cache model for a moderate number of
// resources (the disk cache and the website data stay), and the web and network processes
// give back caches well before a browser would. No process is ever killed for its size.
#pragma once

#include <memory>
#include <string>

#include "toolkit/webkit.h"

namespace zembu::platform::linux_desktop {

// Memory limits, in MiB, at which a process starts releasing its caches (at a third of the
// limit it frees what is cheap to rebuild, at half of it everything it can).
inline constexpr unsigned kWebProcessLimitMiB = 1024;
inline constexpr unsigned kNetworkProcessLimitMiB = 256;

// The cache model of one web application.
inline constexpr WebKitCacheModel kCacheModel = WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;

struct PressureSettingsFree {
  void operator()(WebKitMemoryPressureSettings* settings) const {
    webkit_memory_pressure_settings_free(settings);
  }
};
using PressureSettings = std::unique_ptr<WebKitMemoryPressureSettings, PressureSettingsFree>;

// Memory pressure settings with a limit of `limit_mib`.
PressureSettings pressure_settings(unsigned limit_mib);

// The website data's folders, in a folder named by the application id under the XDG data
// and cache homes, and the cookie file in the first.
struct WebsiteDataPaths {
  std::string data;
  std::string cache;
  std::string cookies;
};
WebsiteDataPaths website_data_paths(const std::string& identifier);

}  // namespace zembu::platform::linux_desktop
