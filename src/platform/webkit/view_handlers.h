// The web view's side of the main window, the same in WebKitGTK 6.0 and WebKit2GTK 4.1:
// the handlers that put the window's hooks on the view, and the window's menu actions.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/linux/gobject.h"
#include "platform/webkit/download_watch.h"
#include "platform/window.h"
#include "toolkit/webkit.h"

namespace zembu::platform::linux_desktop {

// Navigation, new-window and response decisions go to the hooks; prints, web notifications
// and permission requests are refused; spelling starts after the first load; and every
// download that `downloads_from` announces (the view's website data, linux/toolkit.h) is
// watched. Connected on construction, disconnected when it goes.
class ViewHandlers {
 public:
  ViewHandlers(WebKitWebView* view, GObject* downloads_from, const WindowHooks& hooks);
  ViewHandlers(ViewHandlers&&) = delete;

  const WindowHooks& hooks;
  bool started = false;  // the first load has ended
  std::unordered_map<WebKitDownload*, std::unique_ptr<DownloadWatch>> downloads;

 private:
  std::vector<Connection> connections_;
};

}  // namespace zembu::platform::linux_desktop
