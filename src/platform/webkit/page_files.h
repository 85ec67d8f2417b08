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

// The regular files among `paths` (the rest is reported and left out), each with the MIME
// type its name suggests.
std::vector<PageFile> open_page_files(const std::vector<std::string>& paths);

// The main view of the window takes files: the scheme on its web context, the toolkit's
// drop target and paste keys, and the context menu's Paste. `origin` is the serialized web
// origin, the only one whose main frame gets files.
void start_page_files(WebKitWebView* view, std::string_view origin);

// Paste (Edit › Paste, the context menu, Ctrl+V when the clipboard offers files or an
// image): the clipboard's files or image reach the page's paste event; with none, WebKit
// pastes as before.
void paste(WebKitWebView* view);

}  // namespace zembu::platform::linux_desktop
