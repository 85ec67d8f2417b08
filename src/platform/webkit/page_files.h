// Files that reach the page, the WebKit side both toolkits share: the app's own URI scheme
// that serves the files of one drop or paste, once each, to the main frame of the web
// origin, streamed from the open file; the script that makes the page's drop or paste event
// of them; and the paste that reads files from the clipboard before WebKit's own. Each
// toolkit supplies the drop target and the clipboard read (linux/toolkit.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_files/page_files.h"
#include "platform/linux/gobject.h"
#include "toolkit/webkit.h"

namespace zembu::platform::linux_desktop {

// One file for the page: a file on disk, open and not read yet, or bytes the clipboard gave
// (a pasted image).
struct PageFile {
  page_files::File file;  // file.fd is not valid for bytes
  OwnedBytes bytes;
  std::string type;  // a MIME type, "" when not known
};

// Files dropped at (x, y), in the view's coordinates, or pasted.
void deliver_drop(WebKitWebView* view, std::vector<PageFile> files, double x, double y);
void deliver_paste(WebKitWebView* view, std::vector<PageFile> files);

// A refusal line: a text with two "{}" (page_files::kNotGiving), the path and why. The
// window writes it as one line, cut short and rate-limited.
using Refused =
    std::function<void(std::string_view text, std::string_view path, std::string_view why)>;

// The regular files among `paths`, each with the MIME type its name suggests, to `done` on
// the main thread; the rest is refused with a line and left out. The paths are opened on a
// thread of their own: a path that does not open within 5 s (a stale network mount) is
// refused, and `done` gets no file. A pasted path the page itself put on the clipboard is
// refused.
void open_page_files(WebKitWebView* view, std::vector<std::string> paths, page_files::Kind kind,
                     std::function<void(std::vector<PageFile>)> done);

// The paths of a file list the page itself wrote to the clipboard: never its files in a
// paste, in this run of the app (the last few thousand). On the main thread.
void remember_page_paths(std::vector<std::string> paths);

// The main view of the window takes files: the scheme on its web context, the toolkit's
// drop target and paste keys, and the context menu's Paste. `origin` is the serialized web
// origin, the only one whose documents get files; `refused` writes the refusal lines.
void start_page_files(WebKitWebView* view, std::string_view origin, Refused refused);

// Paste (Edit › Paste, the context menu, Ctrl+V when the clipboard offers files or an
// image): the clipboard's files or image reach the page's paste event; with none, WebKit
// pastes as before.
void paste(WebKitWebView* view);

}  // namespace zembu::platform::linux_desktop
