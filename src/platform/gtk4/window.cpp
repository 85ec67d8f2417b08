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
#include <unordered_map>
#include <vector>

#include "navigation/policy.h"
#include "platform/gtk4/keys.h"
#include "platform/gtk4/memory.h"
#include "platform/gtk4/rendering.h"
#include "platform/linux/gobject.h"
#include "platform/linux/guard.h"
#include "platform/linux/shell.h"
#include "platform/webkit/download_watch.h"
#include "platform/webkit/page.h"
#include "platform/webkit/recovery.h"
#include "platform/webkit/spelling.h"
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
constexpr std::string_view kDataScheme = "data:";

// What the main window holds; it goes with the window.
struct MainWindow {
  explicit MainWindow(std::string_view origin) : page(origin) {}
  WindowHooks hooks;
  PageEnvironment page;
  Ref<WebKitNetworkSession> session;
  WebKitWebView* view = nullptr;  // owned by the window
  std::unique_ptr<PageRecovery> recovery;
  bool started = false;  // the first load has ended
  std::vector<Connection> connections;
  std::unordered_map<WebKitDownload*, std::unique_ptr<DownloadWatch>> downloads;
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

std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

gboolean decide_new_window(const MainWindow& w, WebKitPolicyDecision* decision);

policy::Gesture gesture(WebKitNavigationAction* action) {
  return {
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      webkit_navigation_action_get_mouse_button(action)};
}

// Navigation actions: no address cancels; a middle click on a link is a request for a new
// window; otherwise the navigation hook decides.
gboolean decide_navigation(const MainWindow& w, WebKitPolicyDecision* decision) {
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  if (action && policy::asks_for_new_window(gesture(action))) {
    return decide_new_window(w, decision);
  }
  std::string uri = request_uri(action);
  if (!uri.empty() && w.hooks.navigation && w.hooks.navigation(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// New-window actions (a link with a target): refused after the new-window hook has seen
// them, so no "create" follows for the same request.
gboolean decide_new_window(const MainWindow& w, WebKitPolicyDecision* decision) {
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  std::string uri =
      request_uri(webkit_navigation_policy_decision_get_navigation_action(navigation));
  if (w.hooks.new_window) w.hooks.new_window(uri.empty() ? "about:blank" : uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

std::string_view response_uri(WebKitResponsePolicyDecision* response) {
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Responses: what the view cannot show becomes a download; a data: document is never
// shown (a data: address reaches this point only as a link with a download attribute
// would, see the navigation hook); the rest keeps WebKit's default.
gboolean decide_response(const MainWindow& w, WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const std::string_view uri = response_uri(response);
  if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
    webkit_policy_decision_download(decision);
  } else if (uri.substr(0, kDataScheme.size()) == kDataScheme) {
    webkit_policy_decision_ignore(decision);
    if (w.hooks.document_dropped) w.hooks.document_dropped(uri);
  } else {
    return FALSE;
  }
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const auto& w = *static_cast<MainWindow*>(data);
  const auto refuse = [decision]() -> gboolean {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  };
  const auto decide = [&]() -> gboolean {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        return decide_navigation(w, decision);
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        return decide_new_window(w, decision);
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return decide_response(w, decision);
    }
    return FALSE;
  };
  return guarded("a policy decision", decide, refuse);
}

// window.open and friends: the new-window hook sees the address; no view is returned.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const auto& w = *static_cast<MainWindow*>(data);
  guarded("a new window", [&] {
    std::string uri = request_uri(action);
    if (w.hooks.new_window) w.hooks.new_window(uri.empty() ? "about:blank" : uri);
  });
  return nullptr;
}

// No frame prints: WebKit's print dialog never opens.
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
  return TRUE;
}

// Web notifications are never shown by WebKit; the page's own Notification goes to the
// command channel, which refuses it.
gboolean on_show_notification(WebKitWebView*, WebKitNotification*, gpointer) {
  return TRUE;
}

// Every permission a page asks for (notifications, location, media, ...) is refused, and no
// prompt is ever shown.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Once the first load has ended: the memory start-up freed goes back to the system, and
// spell checking starts (it loads the dictionaries, which the first page does not need).
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& w = *static_cast<MainWindow*>(data);
  if (event != WEBKIT_LOAD_FINISHED || w.started) return;
  w.started = true;
  release_startup_memory();
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer context) {
        check_spelling(WEBKIT_WEB_CONTEXT(context));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(webkit_web_view_get_context(view)), g_object_unref);
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
  auto& w = *static_cast<MainWindow*>(data);
  auto done = [&w](WebKitDownload* ended) { w.downloads.erase(ended); };
  guarded(
      "a download",
      [&] { w.downloads[download] = std::make_unique<DownloadWatch>(download, w.hooks, done); },
      [download] { webkit_download_cancel(download); });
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
      !gtk_window_is_fullscreen(window)) {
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
  if (!has_gpu()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  Ref<WebKitWebContext> context = web_context();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "network-session", w.session.get(),
      "user-content-manager", w.page.manager(), "settings", settings, nullptr));
  g_object_unref(settings);
  return view;
}

}  // namespace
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
  w.connections.emplace_back(view.get(), "decide-policy", G_CALLBACK(on_decide_policy), &w);
  w.connections.emplace_back(view.get(), "create", G_CALLBACK(on_create), &w);
  w.connections.emplace_back(view.get(), "print", G_CALLBACK(on_print), &w);
  w.connections.emplace_back(view.get(), "show-notification", G_CALLBACK(on_show_notification), &w);
  w.connections.emplace_back(view.get(), "permission-request", G_CALLBACK(on_permission_request),
                             &w);
  w.connections.emplace_back(view.get(), "load-changed", G_CALLBACK(on_load_changed), &w);
  w.recovery = std::make_unique<PageRecovery>(w.view, spec.url, spec.origin);
  w.connections.emplace_back(w.session.get(), "download-started", G_CALLBACK(on_download_started),
                             &w);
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
