// What the window's keys and menus do to the page, the same in both WebKit APIs: editing
// commands, reload, zoom, back and forward, find with its count, and a close that asks the
// page first. The toolkit's window (keys.cpp) turns its actions and widgets into these calls.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/gobject.h"
#include "toolkit/webkit.h"
#include "window/find.h"

namespace zembu::platform::linux_desktop {

class PageKeys {
 public:
  // `show_count` gets the find bar's count ("2 of 5", "No matches", "" when no search).
  PageKeys(WebKitWebView* view, std::function<void(const std::string&)> show_count);
  PageKeys(const PageKeys&) = delete;
  PageKeys& operator=(const PageKeys&) = delete;

  // An editing command (WEBKIT_EDITING_COMMAND_UNDO, ...) on the focused editable content.
  void edit(const char* command);
  void reload();
  void zoom_in();
  void zoom_out();
  void zoom_reset();
  void back();
  void forward();

  // A new search text: the first match is selected and the matches counted; "" ends the
  // search.
  void find(const std::string& text);
  // The next or previous match of the current text.
  void find_again(bool forward);
  // Ends the search: the matches are no longer marked.
  void end_find();

  // Asks the page to let the window go (beforeunload, with WebKit's own dialog); the view's
  // "close" signal follows when it does. True when the window should close at once: the
  // page was asked before and its web process has stopped responding.
  bool ask_to_close();

  // WebKit's count of the matches of a new search text (0 when there is none).
  void find_counted(unsigned total);

 private:
  void counted(window::FindCount count);

  WebKitWebView* view_;  // the window owns the view, and this with it
  std::function<void(const std::string&)> show_count_;
  window::FindCount count_;
  bool asked_ = false;
  std::vector<Connection> connections_;
};

// Whether a navigation of `view` to `uri` is the one a close starts (ask_to_close), which
// the navigation policy lets through.
bool is_close_navigation(WebKitWebView* view, std::string_view uri);

}  // namespace zembu::platform::linux_desktop
