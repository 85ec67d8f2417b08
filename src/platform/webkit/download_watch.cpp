/*
 * Follows a WebKit download through three signals that share one watch. Choosing the destination
 * stores the path and the hook's answer in the watch. Failure and completion both go through
 * `end`, which reads those two and reports to the finish hook at most once. Completion then calls
 * `done_`, whether or not the download was let through.
 */
#include "platform/webkit/download_watch.h"

#include <optional>
#include <string>

#include "platform/linux/guard.h"
#include "platform/linux/toolkit.h"

namespace zembu::platform::linux_desktop {
namespace {

std::string uri_of(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

}  // namespace

// `hooks` is kept by reference, so it must outlive the watch.
DownloadWatch::DownloadWatch(WebKitDownload* download, const WindowHooks& hooks,
                             std::function<void(WebKitDownload*)> done)
    : download_(Ref<WebKitDownload>::share(download)),
      hooks_(hooks),
      done_(std::move(done)),
      decide_(download, "decide-destination", G_CALLBACK(on_decide_destination), this),
      failed_(download, "failed", G_CALLBACK(on_failed), this),
      finished_(download, "finished", G_CALLBACK(on_finished), this) {}

// The destination comes from the destination hook; the download hook then decides. A
// download whose web view is gone, or that the hook refuses, is cancelled and no end is
// reported for it.
gboolean DownloadWatch::on_decide_destination(WebKitDownload* download, char* suggested,
                                              gpointer self) {
  auto& watch = *static_cast<DownloadWatch*>(self);
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (view && watch.hooks_.destination && watch.hooks_.download_requested) {
    watch.requested_ = guarded(
        "a download",
        [&] {
          // Stored before the download hook runs, which gets it as an argument; `end` reports the
          // same path on success.
          watch.destination_ = watch.hooks_.destination(suggested ? suggested : "");
          return watch.hooks_.download_requested(Page(view), uri_of(download), watch.destination_);
        },
        [] { return false; });
  }
  // Also reached when the view is gone or a hook is unset, as `requested_` starts out false. TRUE
  // tells WebKit that the destination is settled.
  if (!watch.requested_) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // A file already at the destination makes the download fail instead of being replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  set_download_destination(download, watch.destination_);
  return TRUE;
}

void DownloadWatch::on_failed(WebKitDownload*, GError*, gpointer self) {
  static_cast<DownloadWatch*>(self)->end(false);
}

void DownloadWatch::on_finished(WebKitDownload* download, gpointer self) {
  auto& watch = *static_cast<DownloadWatch*>(self);
  watch.end(true);
  watch.done_(download);  // may destroy the watch: nothing after this
}

// After a failure the later `end(true)` stops at `ended_`, so the first outcome stands. The view
// may be gone by now; `Page` takes null and is then empty.
void DownloadWatch::end(bool success) {
  if (ended_) return;
  ended_ = true;
  if (!requested_ || !hooks_.download_finished) return;
  WebKitWebView* view = webkit_download_get_web_view(download_.get());
  guarded("a finished download", [&] {
    std::optional<std::filesystem::path> path;
    if (success) path = destination_;
    hooks_.download_finished(Page(view), uri_of(download_.get()), path, success);
  });
}

}  // namespace zembu::platform::linux_desktop
