// The main window on GTK 4 and WebKitGTK 6.0: a menu bar over the web view, website data
// kept under the XDG data and cache homes, the policy hooks and the downloads.
#include "platform/window.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <memory>
#include <string>
#include <vector>

#include "platform/gtk4/keys.h"
#include "platform/gtk4/memory.h"
#include "platform/gtk4/rendering.h"
#include "platform/linux/gobject.h"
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
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view_));
  if (!root || !GTK_IS_WINDOW(root)) return std::nullopt;
  return gtk_window_is_active(GTK_WINDOW(root)) != FALSE;
}

}  // namespace zembu::platform

namespace zembu::platform::linux_gtk {
namespace {

constexpr const char* kStateKey = "zembu-main-window";
constexpr const char* kCookieFile = "cookies.sqlite";

// What the main window holds; it goes with the window.
struct MainWindow {
  explicit MainWindow(std::string_view origin) : page(origin) {}
  WindowHooks hooks;
  PageEnvironment page;
  Ref<WebKitNetworkSession> session;
  WebKitWebView* view = nullptr;  // owned by the window
  std::unique_ptr<ViewHandlers> handlers;
  std::unique_ptr<PageRecovery> recovery;
};

// Website data lives in a folder named by the application id under the XDG homes.
Ref<WebKitNetworkSession> network_session(const std::string& identifier) {
  std::unique_ptr<char, decltype(&g_free)> data(
      g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr), g_free);
  std::unique_ptr<char, decltype(&g_free)> cache(
      g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr), g_free);
  std::unique_ptr<char, decltype(&g_free)> cookies(
      g_build_filename(data.get(), kCookieFile, nullptr), g_free);
  auto session =
      Ref<WebKitNetworkSession>::take(webkit_network_session_new(data.get(), cache.get()));
  webkit_cookie_manager_set_persistent_storage(
      webkit_network_session_get_cookie_manager(session.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return session;
}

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
  const int width = gtk_widget_get_width(view);
  const int height = gtk_widget_get_height(view);
  if (width == 0 || height == 0) return G_SOURCE_CONTINUE;  // not laid out yet
  GtkRoot* root = gtk_widget_get_root(view);
  if (!root || !GTK_IS_WINDOW(root)) return G_SOURCE_REMOVE;
  GtkWindow* window = GTK_WINDOW(root);
  if ((width != wanted.width || height != wanted.height) && !gtk_window_is_maximized(window) &&
      !is_fullscreen(window)) {
    int default_width = 0;
    int default_height = 0;
    gtk_window_get_default_size(window, &default_width, &default_height);
    gtk_window_set_default_size(window, default_width + wanted.width - width,
                                default_height + wanted.height - height);
  }
  return G_SOURCE_REMOVE;
}

// The work area of the monitor the window opens on (the first), in logical pixels: on X11
// without the panels, elsewhere the monitor's whole size. None when there is no monitor.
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

WebKitWebView* web_view(MainWindow& w) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // A scripted window.open outside a user gesture reaches the new-window hook (and so the
  // browser) instead of being dropped by WebKit.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  Ref<WebKitWebContext> context = web_context();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "network-session", w.session.get(),
      "user-content-manager", w.page.manager(), "settings", settings, nullptr));
  g_object_unref(settings);
  choose_compositing(view, has_gpu());
  return view;
}

}  // namespace

bool is_fullscreen(GtkWindow* window) {
  return gtk_window_is_fullscreen(window) != FALSE;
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
  w.session = network_session(identity().identifier);
  w.view = web_view(w);
  // The view is a floating reference until the window takes it: held here meanwhile.
  Ref<GtkWidget> view = Ref<GtkWidget>::share(GTK_WIDGET(w.view));

  // The page starts loading first: WebKit starts the web and network processes while the
  // window is built and shown. Every hook is connected before the first navigation.
  w.handlers = std::make_unique<ViewHandlers>(w.view, w.session.get(), w.hooks);
  w.recovery = std::make_unique<PageRecovery>(w.view, spec.url, spec.origin);
  start_page_files(w.view, spec.origin);
  webkit_web_view_load_uri(w.view, spec.url.c_str());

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
  gtk_box_append(GTK_BOX(box), bar);
  gtk_box_append(GTK_BOX(box), view.get());
  gtk_window_set_child(GTK_WINDOW(window), box);
  add_window_keys(GTK_WINDOW(window), w.view, GTK_BOX(box), bar);
  int bar_height = 0;
  gtk_widget_measure(bar, GTK_ORIENTATION_VERTICAL, -1, nullptr, &bar_height, nullptr, nullptr);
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
