#include "platform/gtk/window_size.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include <memory>
#include <optional>

namespace zembu::platform::linux_desktop {
namespace {

// How long the first size waits for the window manager to say how large its frame is, in
// microseconds: one that announces frame extents sets them as it maps the window.
constexpr gint64 kFrameWait = 2 * G_USEC_PER_SEC;

// How long the window checks that its corrected size took, and how often it asks again: the
// window manager's first configure, with the size before, may still be on its way and undo it.
constexpr gint64 kSettleTime = 2 * G_USEC_PER_SEC;
constexpr gint64 kAskAgain = G_USEC_PER_SEC / 5;

struct Fitting {
  window::Size wanted;
  window::Size minimum;
  gint64 first_frame = 0;
  std::optional<window::Size> content;  // the size asked for, once fitted
  gint64 asked = 0;                     // when it was last asked for
  gint64 fitted = 0;                    // when it was first asked for
};

// GTK's default size counts neither what the window draws around the view (the menu bar,
// measured before, and the title bar that GTK draws itself where the system does not, on
// Wayland, known only once the window is laid out) nor the window manager's frame (known
// once it has framed the window). So the first frame that knows both fits the window
// again, with what is around the view as it is, and corrects its size once.
gboolean fit_content(GtkWidget* view, GdkFrameClock* clock, gpointer data) {
  auto& fitting = *static_cast<Fitting*>(data);
  const window::Size size = laid_out_size(view);
  if (size.width == 0 || size.height == 0) return G_SOURCE_CONTINUE;  // not laid out yet
  GtkWindow* window = window_of(view);
  if (!window) return G_SOURCE_REMOVE;
  const gint64 now = gdk_frame_clock_get_frame_time(clock);
  if (fitting.first_frame == 0) fitting.first_frame = now;
  if (fitting.content) {
    // Fitted: the size holds, or it is asked for again until it does (for a while).
    if (size == *fitting.content || now - fitting.fitted > kSettleTime) return G_SOURCE_REMOVE;
    if (now - fitting.asked >= kAskAgain) {
      grow_window(window, fitting.content->width - size.width,
                  fitting.content->height - size.height);
      fitting.asked = now;
    }
    return G_SOURCE_CONTINUE;
  }
  const std::optional<window::Frame> frame = frame_extents(window);
  if (!frame && now - fitting.first_frame < kFrameWait) return G_SOURCE_CONTINUE;
  if (gtk_window_is_maximized(window) || is_fullscreen(window)) return G_SOURCE_REMOVE;

  const window::Size outer = window_size(window);
  const window::Size chrome{outer.width - size.width, outer.height - size.height};
  const window::Fit fit = window::fit(fitting.wanted, fitting.minimum, chrome,
                                      frame.value_or(window::Frame{}), work_area());
  gtk_widget_set_size_request(view, fit.minimum.width, fit.minimum.height);
  if (size == fit.content) return G_SOURCE_REMOVE;
  grow_window(window, fit.content.width - size.width, fit.content.height - size.height);
  fitting.content = fit.content;
  fitting.asked = fitting.fitted = now;
  return G_SOURCE_CONTINUE;
}

}  // namespace

void size_main_window(GtkWindow* window, GtkWidget* view, const WindowSpec& spec, int bar_height) {
  const window::Size wanted{spec.width, spec.height};
  const window::Size minimum{spec.min_width, spec.min_height};
  const window::Fit fit = window::fit(wanted, minimum, {0, bar_height}, {}, work_area());
  gtk_widget_set_size_request(view, fit.minimum.width, fit.minimum.height);
  gtk_window_set_default_size(window, fit.content.width, fit.content.height + bar_height);
  gtk_widget_add_tick_callback(
      view, fit_content, std::make_unique<Fitting>(Fitting{wanted, minimum, 0, {}, 0, 0}).release(),
      [](gpointer data) { std::unique_ptr<Fitting>(static_cast<Fitting*>(data)); });
}

std::optional<window::Frame> x11_frame_extents(_XDisplay* display, unsigned long xid) {
#ifdef GDK_WINDOWING_X11
  const Atom property = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, xid, property, 0, 4, False, XA_CARDINAL, &type,
                                        &format, &count, &after, &data);
  const std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
  if (status != Success || type != XA_CARDINAL || format != 32 || count != 4) {
    return std::nullopt;
  }
  // Format 32 comes as longs: left, right, top, bottom.
  const auto* sides = reinterpret_cast<const long*>(data);
  return window::Frame{static_cast<int>(sides[0]), static_cast<int>(sides[1]),
                       static_cast<int>(sides[2]), static_cast<int>(sides[3])};
#else
  (void)display;
  (void)xid;
  return std::nullopt;
#endif
}

}  // namespace zembu::platform::linux_desktop
