#include "platform/webkit/view_handlers.h"

#include <string>
#include <string_view>

#include "navigation/policy.h"
#include "platform/linux/guard.h"
#include "platform/linux/startup_memory.h"
#include "platform/webkit/page_keys.h"
#include "platform/webkit/spelling.h"

namespace zembu::platform::linux_desktop {
namespace {

constexpr std::string_view kDataScheme = "data:";

std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

gboolean decide_new_window(const ViewHandlers& w, WebKitPolicyDecision* decision);

policy::Gesture gesture(WebKitNavigationAction* action) {
  return {
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      webkit_navigation_action_get_mouse_button(action)};
}

// Navigation actions: no address cancels; a middle click on a link is a request for a new
// window; the navigation a close starts goes on; otherwise the navigation hook decides.
gboolean decide_navigation(WebKitWebView* view, const ViewHandlers& w,
                           WebKitPolicyDecision* decision) {
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  if (action && policy::asks_for_new_window(gesture(action))) {
    return decide_new_window(w, decision);
  }
  std::string uri = request_uri(action);
  if (is_close_navigation(view, uri)) {
    webkit_policy_decision_use(decision);
  } else if (!uri.empty() && w.hooks.navigation && w.hooks.navigation(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// New-window actions (a link with a target): refused after the new-window hook has seen
// them, so no "create" follows for the same request.
gboolean decide_new_window(const ViewHandlers& w, WebKitPolicyDecision* decision) {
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
gboolean decide_response(const ViewHandlers& w, WebKitPolicyDecision* decision) {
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

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const auto& w = *static_cast<ViewHandlers*>(data);
  const auto refuse = [decision]() -> gboolean {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  };
  const auto decide = [&]() -> gboolean {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        return decide_navigation(view, w, decision);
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
  const auto& w = *static_cast<ViewHandlers*>(data);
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

// Once the first load has ended: the memory start-up freed goes back to the system, spell
// checking starts (it loads the dictionaries, which the first page does not need), and
// WebKit's back-forward cache goes off. That cache keeps two pages under the window's cache
// model (fewer under memory pressure) and keeps a page's form fields only while the page is
// in it: three pages back the draft was gone, and one page back a page came back as the
// user left it, with the notice of the load it had started. Without it, going back loads
// the page again and WebKit fills its form fields in from the history, however far back.
// (Turned off on a view that had not loaded yet, the first load did not start in 2 of 12
// starts.)
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& w = *static_cast<ViewHandlers*>(data);
  if (event != WEBKIT_LOAD_FINISHED || w.started) return;
  w.started = true;
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view), FALSE);
  release_startup_memory();
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer context) {
        check_spelling(WEBKIT_WEB_CONTEXT(context));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(webkit_web_view_get_context(view)), g_object_unref);
}

void on_download_started(GObject*, WebKitDownload* download, gpointer data) {
  auto& w = *static_cast<ViewHandlers*>(data);
  auto done = [&w](WebKitDownload* ended) { w.downloads.erase(ended); };
  guarded(
      "a download",
      [&] { w.downloads[download] = std::make_unique<DownloadWatch>(download, w.hooks, done); },
      [download] { webkit_download_cancel(download); });
}

}  // namespace

ViewHandlers::ViewHandlers(WebKitWebView* view, GObject* downloads_from, const WindowHooks& hooks)
    : hooks(hooks) {
  connections_.emplace_back(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  connections_.emplace_back(view, "create", G_CALLBACK(on_create), this);
  connections_.emplace_back(view, "print", G_CALLBACK(on_print), this);
  connections_.emplace_back(view, "show-notification", G_CALLBACK(on_show_notification), this);
  connections_.emplace_back(view, "permission-request", G_CALLBACK(on_permission_request), this);
  connections_.emplace_back(view, "load-changed", G_CALLBACK(on_load_changed), this);
  connections_.emplace_back(downloads_from, "download-started", G_CALLBACK(on_download_started),
                            this);
}

}  // namespace zembu::platform::linux_desktop
