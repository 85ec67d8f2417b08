// The page environment of the main window: the scripts every page gets in its top frame
// at document start (the command channel, the Notification and print replacements), the
// window's own scripts in their own world, and the native end of the command channel,
// which refuses every command and hands the reports of the focused link to the window's
// status. The message handler is in the window's world alone: the page's scripts, in any
// frame, have no handler to post to, so nothing they post ever reaches the app.
#pragma once

#include "toolkit/webkit.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/gobject.h"

namespace zembu::platform::linux_desktop {

class PageEnvironment {
 public:
  // `origin` is the serialized web origin, the only origin whose documents get the scripts.
  explicit PageEnvironment(std::string_view origin);
  PageEnvironment(PageEnvironment&&) = delete;

  // The content manager to build the web view with; it belongs to that view alone.
  WebKitUserContentManager* manager() const { return manager_.get(); }

  // `focused` gets the address of each link of the page that takes the focus, checked
  // (page_environment/link.h), and none when the focus leaves links or the address does
  // not check out; an empty function stops it.
  void on_focused_link(std::function<void(std::optional<std::string>)> focused) {
    focused_link_ = std::move(focused);
  }

 private:
  static gboolean on_command(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);

  std::function<void(std::optional<std::string>)> focused_link_;
  Ref<WebKitUserContentManager> manager_;
  Connection command_;
};

}  // namespace zembu::platform::linux_desktop
