#include <memory>

#include "platform/webkit/download_watch.h"

namespace zembu::platform::linux_gtk {

// WebKit2GTK 4.1 takes a file URI. A path that has none (not absolute) leaves the
// destination unset, and WebKit fails the download rather than write it elsewhere.
void set_download_destination(WebKitDownload* download, const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr),
                                               g_free);
  if (uri) webkit_download_set_destination(download, uri.get());
}

}  // namespace zembu::platform::linux_gtk
