// The main window on GTK 3 and WebKit2GTK 4.1: a menu bar over the web view, website data
// kept under the XDG data and cache homes, the policy hooks and the downloads.
#include "platform/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gtk3/keys.h"
#include "platform/gtk3/memory.h"
#include "platform/linux/gobject.h"
#include "platform/linux/gpu.h"
#include "platform/linux/shell.h"
#include "platform/texts.h"
#include "platform/webkit/compositing.h"
#include "platform/webkit/page.h"
#include "platform/webkit/page_files.h"
#include "platform/webkit/recovery.h"
#include "platform/webkit/view.h"
#include "window/fit.h"

namespace zembu::platform {

Page::Page(void* view) : view_(view) {
  if (view_) g_object_ref(view_);
}
Page::Page(const Page& other) : Page(other.view_) {}
Page& Page::operator=(const Page& other) {
  Page copy(other);
  std::swap(view_, copy.view_);
  return *this;
}
Page::~Page() {
  if (view_) g_object_unref(view_);
}

Result<void> Page::evaluate(std::string_view script) const {
  if (!view_) return Error{"the web view is gone"};
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return {};
}

std::optional<bool> Page::focused() const {
  if (!view_) return std::nullopt;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  if (!top || !GTK_IS_WINDOW(top)) return std::nullopt;
  return gtk_window_is_active(GTK_WINDOW(top)) != FALSE;
}

}  // namespace zembu::platform

namespace zembu::platform::linux_gtk {
namespace {

constexpr const char* kStateKey = "zembu-main-window";

// What the main window holds; it goes with the window.
struct MainWindow {
  explicit MainWindow(std::string_view origin) : page(origin) {}
  WindowHooks hooks;
  PageEnvironment page;
  Ref<WebKitWebContext> context;
  WebKitWebView* view = nullptr;  // owned by the window
  std::unique_ptr<ViewHandlers> handlers;
  std::unique_ptr<PageRecovery> recovery;
};

// The size the page opens at. GTK's default size counts what the window draws around the
// view: the menu bar, which is measured before, and the title bar that GTK draws itself
// where the system does not (on Wayland, and under window managers that leave it to the
// app), known only once the window is laid out. So the first frame corrects the size once,
// by what the view lacks.
struct ContentSize {
  int width;
  int height;
};

gboolean fit_content(GtkWidget* view, GdkFrameClock*, gpointer data) {
  const auto& wanted = *static_cast<ContentSize*>(data);
  const int width = gtk_widget_get_allocated_width(view);
  const int height = gtk_widget_get_allocated_height(view);
  if (width <= 1 || height <= 1) return G_SOURCE_CONTINUE;  // not laid out yet
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (!top || !GTK_IS_WINDOW(top)) return G_SOURCE_REMOVE;
  GtkWindow* window = GTK_WINDOW(top);
  if ((width != wanted.width || height != wanted.height) && !gtk_window_is_maximized(window) &&
      !is_fullscreen(window)) {
    int window_width = 0;
    int window_height = 0;
    gtk_window_get_size(window, &window_width, &window_height);
    gtk_window_resize(window, window_width + wanted.width - width,
                      window_height + wanted.height - height);
  }
  return G_SOURCE_REMOVE;
}

// The work area of the monitor the window opens on (the primary, else the first), in
// logical pixels, without the panels. None when there is no monitor.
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

WebKitWebView* web_view(MainWindow& w) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // A scripted window.open outside a user gesture reaches the new-window hook (and so the
  // browser) instead of being dropped by WebKit.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.context.get(),
                                            "user-content-manager", w.page.manager(), "settings",
                                            settings, nullptr));
  g_object_unref(settings);
  choose_compositing(view, has_gpu());
  return view;
}

}  // namespace

// GTK 3 knows a window's full-screen state only from its GDK window.
bool is_fullscreen(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

}  // namespace zembu::platform::linux_gtk

namespace zembu::platform {

Result<void> open_window(WindowSpec spec) {
  using namespace linux_gtk;
  auto* app = GTK_APPLICATION(g_application_get_default());
  if (!app) return Error{"no running application"};

  auto owned = std::make_unique<MainWindow>(spec.origin);
  MainWindow& w = *owned;
  w.hooks = std::move(spec.hooks);
  limit_network_memory();
  w.context = web_context(identity().identifier);
  w.view = web_view(w);
  // The view is a floating reference until the window takes it: held here meanwhile.
  Ref<GtkWidget> view = Ref<GtkWidget>::share(GTK_WIDGET(w.view));

  // The page starts loading first: WebKit starts the web and network processes while the
  // window is built and shown. Every hook is connected before the first navigation.
  w.handlers = std::make_unique<ViewHandlers>(w.view, w.context.get(), w.hooks);
  w.recovery = std::make_unique<PageRecovery>(w.view, spec.url, spec.origin);
  start_page_files(w.view, spec.origin);
  webkit_web_view_load_uri(w.view, spec.url.c_str());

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
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), view.get(), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(box);
  add_window_keys(GTK_WINDOW(window), w.view, GTK_BOX(box), bar);
  int bar_height = 0;
  gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
  const window::Fit fit = window::fit({spec.width, spec.height}, {spec.min_width, spec.min_height},
                                      {0, bar_height}, work_area());
  gtk_widget_set_size_request(view.get(), fit.minimum.width, fit.minimum.height);
  gtk_window_set_default_size(GTK_WINDOW(window), fit.content.width,
                              fit.content.height + bar_height);
  gtk_widget_add_tick_callback(
      view.get(), fit_content,
      std::make_unique<ContentSize>(ContentSize{fit.content.width, fit.content.height}).release(),
      [](gpointer data) { std::unique_ptr<ContentSize>(static_cast<ContentSize*>(data)); });

  g_object_set_data_full(G_OBJECT(window), kStateKey, owned.release(), [](gpointer p) {
    std::unique_ptr<MainWindow>(static_cast<MainWindow*>(p));
  });

  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(view.get());  // keys go to the page, not to the menu bar
  return {};
}

}  // namespace zembu::platform
