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
//
// The web process frees what is cheap to rebuild early and often: unused resources of the
// memory cache, font and style caches, JavaScript code and garbage, and the allocator's free
// pages. A session of use keeps about 10 MiB less in it that way (bench/session.py), and the
// back-forward cache, which only the strict release empties, stays: going back within the
// origin finds the page as it was left.
#pragma once

#include <memory>
#include <string>

#include "toolkit/webkit.h"

namespace zembu::platform::linux_desktop {

// How much memory a process may use before it releases its caches: a limit in MiB, the
// shares of it at which the process frees what is cheap to rebuild (conservative) and
// everything it can (strict), and how often it looks, in seconds. The network process keeps
// WebKit's shares (a third and half) and interval (30 s): lower ones freed nothing there.
struct PressureLevels {
  unsigned limit_mib;
  double conservative = 0;  // 0: WebKit's
  double strict = 0;        // 0: WebKit's
  double poll_seconds = 0;  // 0: WebKit's
};
inline constexpr PressureLevels kWebProcessPressure{1024, 0.1, 0.5, 10};
inline constexpr PressureLevels kNetworkProcessPressure{256};

// The cache model of one web application.
inline constexpr WebKitCacheModel kCacheModel = WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;

struct PressureSettingsFree {
  void operator()(WebKitMemoryPressureSettings* settings) const {
    webkit_memory_pressure_settings_free(settings);
  }
};
using PressureSettings = std::unique_ptr<WebKitMemoryPressureSettings, PressureSettingsFree>;

// Memory pressure settings of these levels.
PressureSettings pressure_settings(const PressureLevels& levels);

// The website data's folders, in a folder named by the application id under the XDG data
// and cache homes, and the cookie file in the first.
struct WebsiteDataPaths {
  std::string data;
  std::string cache;
  std::string cookies;
};
WebsiteDataPaths website_data_paths(const std::string& identifier);

}  // namespace zembu::platform::linux_desktop
