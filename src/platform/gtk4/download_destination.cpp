/*
 * Hands WebKit the download's destination as a plain path, not a file URI.
 */
#include "platform/webkit/download_watch.h"

namespace zembu::platform::linux_gtk {

void set_download_destination(WebKitDownload* download, const std::filesystem::path& path) {
  webkit_download_set_destination(download, path.c_str());
}

}  // namespace zembu::platform::linux_gtk
