// The page's dialogs (alert, confirm, prompt and "leave page?"): WebKit draws them over the
// page, titled with the page's whole address, query and all; this titles them with the
// origin they come from instead ("127.0.0.1:28089 says").
#pragma once

#include <string>
#include <vector>

#include "platform/linux/gobject.h"
#include "toolkit/webkit.h"

namespace zembu::platform::linux_desktop {

class ScriptDialogs {
 public:
  // `view` belongs to the window, which owns this object too.
  explicit ScriptDialogs(WebKitWebView* view);
  ScriptDialogs(ScriptDialogs&&) = delete;

 private:
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  // The address of the document committed in the view: the view's own address is the next
  // navigation's as soon as it is asked for, before the page has let it go.
  std::string committed_;
  std::vector<Connection> connections_;
};

}  // namespace zembu::platform::linux_desktop
