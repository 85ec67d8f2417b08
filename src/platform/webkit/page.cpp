// The page handle that the program's hooks get: the web view, held while a copy exists.
#include "platform/window.h"

#include "platform/linux/toolkit.h"
#include "toolkit/webkit.h"

namespace zembu::platform {

Page::Page(void* view) {
  if (view) view_.reset(g_object_ref(view), g_object_unref);
}

Result<void> Page::evaluate(std::string_view script) const {
  if (!view_) return Error{"the web view is gone"};
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_.get()), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return {};
}

std::optional<bool> Page::focused() const {
  if (!view_) return std::nullopt;
  GtkWindow* window = linux_desktop::window_of(GTK_WIDGET(view_.get()));
  if (!window) return std::nullopt;
  return gtk_window_is_active(window) != FALSE;
}

}  // namespace zembu::platform
