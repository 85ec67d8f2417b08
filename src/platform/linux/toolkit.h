// What the shared application (linux/app.cpp) needs of the toolkit: each window backend
// (gtk3/, gtk4/) supplies these in its app.cpp. Main thread only.
#pragma once

#include <gio/gio.h>

#include <span>

#include "platform/linux/gobject.h"

namespace zembu::platform::linux_gtk {

// The keyboard shortcuts of a menu action, in GTK's accelerator syntax ("<Control>q").
struct Accel {
  const char* action;
  const char* const* keys;  // ends with nullptr
};

// Starts the toolkit on the default display (with the rendering choice of the machine);
// false when there is no display.
bool start_toolkit();

// A new GtkApplication unique under `identifier`.
Ref<GApplication> new_application(const char* identifier);

// At the application's start-up: the menu bar, the accelerators and the window icon.
void install_menus(GApplication* app, GMenuModel* menubar, std::span<const Accel> accels);

// The About dialog, over the active window.
void show_about(GApplication* app);

// Shows the window that is already open, in front.
void present_window(GApplication* app);

// Asks the main window to close as its close button does, so the page may keep unsaved
// work (window keys, keys.cpp). False when there is no main window.
bool close_main_window(GApplication* app);

}  // namespace zembu::platform::linux_gtk
