// The main window's keys and habits on GTK 4: its menu actions (editing, find, reload,
// zoom, back and forward, full screen), the find bar, the mouse's back and forward buttons,
// and a close that lets the page keep unsaved work.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace zembu::platform::linux_desktop {

// Adds the window's actions and habits for `view`, under the menu bar `bar`; `overlay` holds
// the view and gets the find bar, which floats over the page's top right corner without
// changing the page's size. What it holds goes with the window.
void add_window_keys(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay, GtkWidget* bar);

}  // namespace zembu::platform::linux_desktop
