// One WebKit download followed from start to end: asks where it goes and whether it may
// go on, and reports its end once (WebKit emits "failed" and then "finished").
#pragma once

#include "toolkit/webkit.h"

#include <filesystem>
#include <functional>

#include "platform/linux/gobject.h"
#include "platform/window.h"

namespace zembu::platform::linux_desktop {

class DownloadWatch {
 public:
  // `done` is called once the download has ended; it may destroy the watch.
  DownloadWatch(WebKitDownload* download, const WindowHooks& hooks,
                std::function<void(WebKitDownload*)> done);
  DownloadWatch(DownloadWatch&&) = delete;

 private:
  static gboolean on_decide_destination(WebKitDownload*, char* suggested, gpointer self);
  static void on_failed(WebKitDownload*, GError*, gpointer self);
  static void on_finished(WebKitDownload*, gpointer self);
  void end(bool success);

  Ref<WebKitDownload> download_;
  const WindowHooks& hooks_;
  std::function<void(WebKitDownload*)> done_;
  std::filesystem::path destination_;
  bool requested_ = false;  // the download hook let it go on
  bool ended_ = false;
  Connection decide_, failed_, finished_;
};

}  // namespace zembu::platform::linux_desktop
