// Where a link goes, shown as browsers show it: the address of the link under the pointer,
// else of the link with the keyboard focus, in a small label at the bottom of the page,
// which a screen reader reads as a status. The label keeps out of the pointer's way
// (window/status.h), so it never covers what the pointer is on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/gobject.h"
#include "platform/linux/toolkit.h"
#include "platform/webkit/page_environment.h"
#include "toolkit/webkit.h"

namespace zembu::platform::linux_desktop {

class LinkStatus {
 public:
  // `label` floats over `view` (linux/toolkit.h's add_status_label made it); `page`, the
  // view's page environment, reports the focused link, read where the page's scripts
  // cannot reach. Both outlive this.
  LinkStatus(WebKitWebView* view, PageEnvironment& page, GtkWidget* label);
  LinkStatus(LinkStatus&&) = delete;
  ~LinkStatus();

 private:
  static void on_target(WebKitWebView* view, WebKitHitTestResult* hit, guint modifiers,
                        gpointer self);
  static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  // Shows the address there is to show, where the pointer (none: off the page) is not.
  void show(std::optional<Point> pointer);

  WebKitWebView* view_;  // owned by the window
  PageEnvironment& page_;
  GtkWidget* label_;     // owned by the window
  std::string pointed_;  // the link under the pointer; "" when there is none
  std::string focused_;  // the link with the focus; "" when there is none
  std::string shown_;    // the label's text
  window::Size size_;    // the label's size with that text
  PointerWatch pointer_;
  std::vector<Connection> connections_;
};

}  // namespace zembu::platform::linux_desktop
