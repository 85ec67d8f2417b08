#include "platform/gtk/window_size.h"

#include <gtk/gtk.h>

#include <memory>

#include "window/fit.h"

namespace zembu::platform::linux_desktop {
namespace {

// GTK's default size counts what the window draws around the view: the menu bar, which is
// measured before, and the title bar that GTK draws itself where the system does not (on
// Wayland, and under window managers that leave it to the app), known only once the window
// is laid out. So the first frame corrects the size once, by what the view lacks.
gboolean fit_content(GtkWidget* view, GdkFrameClock*, gpointer data) {
  const auto& wanted = *static_cast<window::Size*>(data);
  const window::Size size = laid_out_size(view);
  if (size.width == 0 || size.height == 0) return G_SOURCE_CONTINUE;  // not laid out yet
  GtkWindow* window = window_of(view);
  if (!window) return G_SOURCE_REMOVE;
  if (size != wanted && !gtk_window_is_maximized(window) && !is_fullscreen(window)) {
    grow_window(window, wanted.width - size.width, wanted.height - size.height);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void size_main_window(GtkWindow* window, GtkWidget* view, const WindowSpec& spec, int bar_height) {
  const window::Fit fit = window::fit({spec.width, spec.height}, {spec.min_width, spec.min_height},
                                      {0, bar_height}, work_area());
  gtk_widget_set_size_request(view, fit.minimum.width, fit.minimum.height);
  gtk_window_set_default_size(window, fit.content.width, fit.content.height + bar_height);
  gtk_widget_add_tick_callback(
      view, fit_content, std::make_unique<window::Size>(fit.content).release(),
      [](gpointer data) { std::unique_ptr<window::Size>(static_cast<window::Size*>(data)); });
}

}  // namespace zembu::platform::linux_desktop
