// The main window's keys and menus as both toolkits have them: the record the window keeps,
// the find bar's behaviour, a close that asks the page first, the mouse's back and forward
// buttons and the "win.*" actions. Each toolkit's keys.cpp builds the find bar's widgets and
// turns its own signals into these calls.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/gobject.h"
#include "platform/webkit/page_keys.h"
#include "toolkit/webkit.h"

namespace zembu::platform::linux_desktop {

struct WindowKeys {
  GtkWindow* window = nullptr;  // the window owns this record
  WebKitWebView* view = nullptr;
  GtkWidget* bar = nullptr;  // the menu bar
  GtkWidget* find_bar = nullptr;
  GtkWidget* find_entry = nullptr;
  GtkWidget* find_label = nullptr;
  std::optional<PageKeys> page;
  bool closing = false;     // the page has let the window go
  bool fullscreen = false;  // as the toolkit last reported it
  std::vector<Connection> connections;
};

// The record of `window`, which owns it from now on; close_main_window finds the window by it.
WindowKeys& attach_window_keys(GtkWindow* window, WebKitWebView* view, GtkWidget* bar);
// Once the toolkit has made the find bar (find_bar, find_entry, find_label): its buttons and
// search, the page's close and the window's "win.*" actions.
void start_window_keys(WindowKeys& k);

// Find: the bar opens (or goes to the next or previous match), and closes.
void open_find(WindowKeys& k);
void close_find(WindowKeys& k);
// A key pressed in the find entry: Enter goes to the next match, Shift+Enter to the previous
// one, Escape closes the bar. True when the key was used.
bool find_key(WindowKeys& k, guint keyval, bool shift);
// The close button, Close Window and Quit: the page has its say first. True when the window
// may close now.
bool may_close(WindowKeys& k);
// The mouse's back and forward buttons: true when `button` was one of them.
bool mouse_button(WindowKeys& k, guint button);

}  // namespace zembu::platform::linux_desktop
