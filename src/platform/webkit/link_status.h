// The address of the link under the pointer, shown as browsers show it: in a small label at
// the bottom of the page, which a screen reader reads as a status. The label moves to the
// other corner while the pointer is near it, so it never covers what the pointer is on.
#pragma once

#include <vector>

#include "platform/linux/gobject.h"
#include "toolkit/webkit.h"

namespace zembu::platform::linux_desktop {

class LinkStatus {
 public:
  // `label` floats over `view` (linux/toolkit.h's add_status_label made it).
  LinkStatus(WebKitWebView* view, GtkWidget* label);
  LinkStatus(LinkStatus&&) = delete;

 private:
  static void on_target(WebKitWebView* view, WebKitHitTestResult* hit, guint modifiers,
                        gpointer self);

  GtkWidget* label_;  // owned by the window
  std::vector<Connection> connections_;
};

}  // namespace zembu::platform::linux_desktop
