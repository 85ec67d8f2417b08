#include "platform/webkit/compositing.h"

namespace zembu::platform::linux_desktop {
namespace {

void set_policy(WebKitWebView* view, WebKitHardwareAccelerationPolicy policy) {
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view), policy);
}

// The page's full screen: an element of it fills the screen until the page or the user ends
// it. WebKit then makes the window full screen (the handler lets it go on). The compositor
// stays on afterwards: WebKit's web process crashes when it stops compositing while a video
// of the page plays (about every other time when told as the page leaves full screen, now
// and then when told once it has left), and the page would load again, losing what the
// user had on it.
gboolean on_enter_fullscreen(WebKitWebView* view, gpointer) {
  set_policy(view, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  return FALSE;
}

}  // namespace

void choose_compositing(WebKitWebView* view, bool gpu) {
  if (gpu) return;
  set_policy(view, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), nullptr);
}

}  // namespace zembu::platform::linux_desktop
