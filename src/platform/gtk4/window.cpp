// The main window on GTK 4: a menu bar over the web view (webkit/main_window.h), sized to
// the work area.
#include "platform/window.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <memory>

#include "platform/gtk/window_size.h"
#include "platform/gtk4/keys.h"
#include "platform/gtk4/rendering.h"
#include "platform/linux/gobject.h"
#include "platform/linux/toolkit.h"
#include "platform/texts.h"
#include "platform/webkit/main_window.h"

namespace zembu::platform::linux_desktop {

// The work area of the monitor the window opens on (the first): on X11 without the panels,
// elsewhere the monitor's whole size.
std::optional<window::Size> work_area() {
  GListModel* monitors = gdk_display_get_monitors(gdk_display_get_default());
  Ref<GdkMonitor> monitor = Ref<GdkMonitor>::take(
      monitors ? static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0)) : nullptr);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor.get(), &area);
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_MONITOR(monitor.get())) gdk_x11_monitor_get_workarea(monitor.get(), &area);
#endif
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return window::Size{area.width, area.height};
}

GtkWindow* window_of(GtkWidget* widget) {
  GtkRoot* root = gtk_widget_get_root(widget);
  return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

window::Size laid_out_size(GtkWidget* widget) {
  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  if (width == 0 || height == 0) return {};
  return {width, height};
}

// GTK 4 sizes a window by its default size, which it keeps as the window is resized.
window::Size window_size(GtkWindow* window) {
  window::Size size;
  gtk_window_get_default_size(window, &size.width, &size.height);
  return size;
}

void grow_window(GtkWindow* window, int width, int height) {
  const window::Size size = window_size(window);
  gtk_window_set_default_size(window, size.width + width, size.height + height);
}

std::optional<window::Frame> frame_extents(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface && GDK_IS_X11_SURFACE(surface)) {
    GdkDisplay* display = gdk_surface_get_display(surface);
    if (gdk_x11_screen_supports_net_wm_hint(gdk_x11_display_get_screen(display),
                                            "_NET_FRAME_EXTENTS")) {
      const std::optional<window::Frame> device = x11_frame_extents(
          gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface));
      if (!device) return std::nullopt;
      return window::logical(*device, gdk_surface_get_scale_factor(surface));
    }
  }
#endif
  return window::Frame{};
}

std::optional<Point> pointer_position(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!surface || !pointer) return std::nullopt;
  double x = 0;
  double y = 0;
  if (!gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr)) return std::nullopt;
  double surface_x = 0;
  double surface_y = 0;
  gtk_native_get_surface_transform(native, &surface_x, &surface_y);
  Point point;
  if (!gtk_widget_translate_coordinates(GTK_WIDGET(native), widget, x - surface_x, y - surface_y,
                                        &point.x, &point.y)) {
    return std::nullopt;
  }
  return point;
}

// In the capture phase, before the widget's own controllers, which may stop the event.
void watch_pointer(GtkWidget* widget, PointerWatch& watch) {
  auto moved = +[](GtkEventControllerMotion*, double x, double y, gpointer data) {
    static_cast<PointerWatch*>(data)->moved(Point{x, y});
  };
  auto left = +[](GtkEventControllerMotion*, gpointer data) {
    static_cast<PointerWatch*>(data)->moved({});
  };
  GtkEventController* motion = gtk_event_controller_motion_new();
  gtk_event_controller_set_propagation_phase(motion, GTK_PHASE_CAPTURE);
  gtk_widget_add_controller(widget, motion);
  watch.connections.emplace_back(motion, "motion", G_CALLBACK(moved), &watch);
  watch.connections.emplace_back(motion, "leave", G_CALLBACK(left), &watch);
}

GtkWidget* add_status_label(GtkOverlay* overlay) {
  GtkWidget* label = GTK_WIDGET(
      g_object_new(GTK_TYPE_LABEL, "accessible-role", GTK_ACCESSIBLE_ROLE_STATUS, nullptr));
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 80);
  gtk_widget_add_css_class(label, "osd");
  gtk_widget_set_can_target(label, FALSE);  // the pointer stays on the page
  gtk_overlay_add_overlay(overlay, label);
  return label;
}

bool is_fullscreen(GtkWindow* window) {
  return gtk_window_is_fullscreen(window) != FALSE;
}

}  // namespace zembu::platform::linux_desktop

namespace zembu::platform {

Result<void> open_window(WindowSpec spec) {
  using namespace linux_desktop;
  auto* app = GTK_APPLICATION(g_application_get_default());
  if (!app) return Error{"no running application"};

  std::unique_ptr<MainWindow> w = start_main_window(spec);
  // The view is a floating reference until the window takes it: held here meanwhile.
  Ref<GtkWidget> view = Ref<GtkWidget>::share(GTK_WIDGET(w->view));

  gtk_widget_set_hexpand(view.get(), TRUE);
  gtk_widget_set_vexpand(view.get(), TRUE);

  GtkWidget* window = gtk_application_window_new(app);
  gtk_widget_set_name(window, spec.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());

  // The menu bar sits above the view, so the window's default height adds its height to
  // the content height. On a screen smaller than the window, the window fits its work area.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = gtk_popover_menu_bar_new_from_model(gtk_application_get_menubar(app));
  gtk_accessible_update_property(GTK_ACCESSIBLE(bar), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 texts::kMenuBarName, -1);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), view.get());
  gtk_box_append(GTK_BOX(box), bar);
  gtk_box_append(GTK_BOX(box), overlay);
  gtk_window_set_child(GTK_WINDOW(window), box);
  add_window_keys(GTK_WINDOW(window), w->view, GTK_OVERLAY(overlay), bar);
  w->link_status =
      std::make_unique<LinkStatus>(w->view, w->page, add_status_label(GTK_OVERLAY(overlay)));
  int bar_height = 0;
  gtk_widget_measure(bar, GTK_ORIENTATION_VERTICAL, -1, nullptr, &bar_height, nullptr, nullptr);
  size_main_window(GTK_WINDOW(window), view.get(), spec, bar_height);

  keep_main_window(GTK_WINDOW(window), std::move(w));

  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(view.get());  // keys go to the page, not to the menu bar
  return {};
}

}  // namespace zembu::platform
