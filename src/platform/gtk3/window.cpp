// The main window on GTK 3: a menu bar over the web view (webkit/main_window.h), sized to
// the work area.
#include "platform/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <memory>

#include "platform/gtk/window_size.h"
#include "platform/gtk3/keys.h"
#include "platform/linux/gobject.h"
#include "platform/linux/toolkit.h"
#include "platform/texts.h"
#include "platform/webkit/main_window.h"

namespace zembu::platform::linux_desktop {

// The work area of the monitor the window opens on: the primary, else the first, without
// the panels.
std::optional<window::Size> work_area() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return window::Size{area.width, area.height};
}

GtkWindow* window_of(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  return top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// A widget's allocation is 1 x 1 before it is laid out.
window::Size laid_out_size(GtkWidget* widget) {
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  if (width <= 1 || height <= 1) return {};
  return {width, height};
}

window::Size window_size(GtkWindow* window) {
  window::Size size;
  gtk_window_get_size(window, &size.width, &size.height);
  return size;
}

void grow_window(GtkWindow* window, int width, int height) {
  const window::Size size = window_size(window);
  gtk_window_resize(window, size.width + width, size.height + height);
}

std::optional<window::Frame> frame_extents(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface && GDK_IS_X11_WINDOW(surface) &&
      gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(surface),
                                          gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))) {
    const std::optional<window::Frame> device = x11_frame_extents(
        GDK_DISPLAY_XDISPLAY(gdk_window_get_display(surface)), GDK_WINDOW_XID(surface));
    if (!device) return std::nullopt;
    return window::logical(*device, gdk_window_get_scale_factor(surface));
  }
#endif
  return window::Frame{};
}

std::optional<Point> pointer_position(GtkWidget* widget) {
  GdkWindow* surface = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!surface || !pointer) return std::nullopt;
  Point point;
  gdk_window_get_device_position_double(surface, pointer, &point.x, &point.y, nullptr);
  if (!gtk_widget_get_has_window(widget)) {  // in its parent's GDK window
    GtkAllocation allocation{};
    gtk_widget_get_allocation(widget, &allocation);
    point.x -= allocation.x;
    point.y -= allocation.y;
  }
  return point;
}

void watch_pointer(GtkWidget* widget, PointerWatch& watch) {
  auto moved = +[](GtkWidget*, GdkEventMotion* event, gpointer data) -> gboolean {
    static_cast<PointerWatch*>(data)->moved(Point{event->x, event->y});
    return FALSE;  // the widget has it too
  };
  auto left = +[](GtkWidget*, GdkEventCrossing* event, gpointer data) -> gboolean {
    if (event->detail != GDK_NOTIFY_INFERIOR) static_cast<PointerWatch*>(data)->moved({});
    return FALSE;
  };
  gtk_widget_add_events(widget, GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
  watch.connections.emplace_back(widget, "motion-notify-event", G_CALLBACK(moved), &watch);
  watch.connections.emplace_back(widget, "leave-notify-event", G_CALLBACK(left), &watch);
}

GtkWidget* add_status_label(GtkOverlay* overlay) {
  GtkWidget* label = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 80);
  gtk_style_context_add_class(gtk_widget_get_style_context(label), "osd");
  atk_object_set_role(gtk_widget_get_accessible(label), ATK_ROLE_STATUSBAR);
  gtk_widget_set_no_show_all(label, TRUE);  // shown while there is a link to show
  gtk_overlay_add_overlay(overlay, label);
  gtk_overlay_set_overlay_pass_through(overlay, label, TRUE);
  return label;
}

// GTK 3 knows a window's full-screen state only from its GDK window.
bool is_fullscreen(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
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
  // The menu bar is the window's own widget, as on GTK 4, not one GTK adds where the
  // desktop shows no application menus.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  gtk_widget_set_name(window, spec.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());

  // The menu bar sits above the view, so the window's default height adds its height to
  // the content height. On a screen smaller than the window, the window fits its work area.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = gtk_menu_bar_new_from_model(gtk_application_get_menubar(app));
  atk_object_set_name(gtk_widget_get_accessible(bar), texts::kMenuBarName);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view.get());
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(box);
  add_window_keys(GTK_WINDOW(window), w->view, GTK_OVERLAY(overlay), bar);
  w->link_status =
      std::make_unique<LinkStatus>(w->view, w->page, add_status_label(GTK_OVERLAY(overlay)));
  int bar_height = 0;
  gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
  size_main_window(GTK_WINDOW(window), view.get(), spec, bar_height);

  keep_main_window(GTK_WINDOW(window), std::move(w));

  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(view.get());  // keys go to the page, not to the menu bar
  return {};
}

}  // namespace zembu::platform
