// The main window's record, the same on both toolkits: its hooks, its page environment, its
// web view and what watches it. Each toolkit's window.cpp builds the widgets around the view
// and hands the record to the window, which keeps it while it lives.
#pragma once

#include <memory>

#include "platform/linux/gobject.h"
#include "platform/webkit/link_status.h"
#include "platform/webkit/page_environment.h"
#include "platform/webkit/recovery.h"
#include "platform/webkit/script_dialogs.h"
#include "platform/webkit/view_handlers.h"
#include "platform/window.h"
#include "toolkit/webkit.h"

namespace zembu::platform::linux_desktop {

struct MainWindow {
  explicit MainWindow(const WindowSpec& spec) : hooks(spec.hooks), page(spec.origin) {}
  WindowHooks hooks;
  PageEnvironment page;
  Ref<GObject> website_data;      // the view's web context or network session
  WebKitWebView* view = nullptr;  // owned by the window
  std::unique_ptr<ViewHandlers> handlers;
  std::unique_ptr<PageRecovery> recovery;
  std::unique_ptr<ScriptDialogs> dialogs;
  std::unique_ptr<LinkStatus> link_status;  // once the window holds the view
};

// The record and its web view, which has started loading `spec.url`: every hook is
// connected before the first navigation, and WebKit starts the web and network processes
// while the toolkit builds the window.
std::unique_ptr<MainWindow> start_main_window(const WindowSpec& spec);

// `window` owns `record` from now on.
void keep_main_window(GtkWindow* window, std::unique_ptr<MainWindow> record);

}  // namespace zembu::platform::linux_desktop
