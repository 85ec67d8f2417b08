#include "platform/webkit/page_keys.h"

#include "window/zoom.h"

namespace zembu::platform::linux_desktop {
namespace {

// A close is a navigation away from the page: WebKit runs the page's beforeunload, with its
// "leave page?" dialog, as when the user leaves it, and goes on only once the page lets it
// go; the window closes when the blank page that navigation loads commits, after the page's
// pagehide and unload have run. (WebKit's own close, try_close, gives the page a short time
// to answer and closes it, draft and all, when its web process is slower.)
constexpr const char* kCloseAddress = "about:blank#zembu-close";
// Object data on the view, set by ask_to_close. Without it, a page going to kCloseAddress by
// itself would pass for a close.
constexpr const char* kClosingKey = "zembu-closing";

// Only a commit says which navigation went ahead. When a load starts, the view's address may
// still be another page's: a page that rewrites its history entry as it goes (a router keeping
// its scroll position with history.replaceState in beforeunload) puts its own address back
// over the close's, and after the user chose to stay, WebKit keeps the close's address as the
// view's until the next navigation commits, so the next one's start (a link the user then
// leaves the page for) still read as the close.
void on_close_committed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && is_close_navigation(view, uri)) g_signal_emit_by_name(view, "close");
}

constexpr WebKitFindOptions kFindOptions = static_cast<WebKitFindOptions>(
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND);

// Both find signals end in find_counted, so a failed search shows its count the same way as a
// successful one, with a total of 0.
void on_counted(WebKitFindController*, guint total, gpointer data) {
  static_cast<PageKeys*>(data)->find_counted(total);
}

void on_not_found(WebKitFindController*, gpointer data) {
  static_cast<PageKeys*>(data)->find_counted(0);
}

}  // namespace

PageKeys::PageKeys(WebKitWebView* view, std::function<void(const std::string&)> show_count)
    : view_(view), show_count_(std::move(show_count)) {
  connections_.emplace_back(view_, "load-changed", G_CALLBACK(on_close_committed), nullptr);
  WebKitFindController* finder = webkit_web_view_get_find_controller(view_);
  connections_.emplace_back(finder, "counted-matches", G_CALLBACK(on_counted), this);
  connections_.emplace_back(finder, "failed-to-find-text", G_CALLBACK(on_not_found), this);
}

void PageKeys::edit(const char* command) {
  webkit_web_view_execute_editing_command(view_, command);
}
void PageKeys::reload() {
  webkit_web_view_reload(view_);
}
void PageKeys::zoom_in() {
  webkit_web_view_set_zoom_level(view_, window::zoom_in(webkit_web_view_get_zoom_level(view_)));
}
void PageKeys::zoom_out() {
  webkit_web_view_set_zoom_level(view_, window::zoom_out(webkit_web_view_get_zoom_level(view_)));
}
void PageKeys::zoom_reset() {
  webkit_web_view_set_zoom_level(view_, window::kActualSize);
}
void PageKeys::back() {
  webkit_web_view_go_back(view_);
}
void PageKeys::forward() {
  webkit_web_view_go_forward(view_);
}

void PageKeys::find(const std::string& text) {
  WebKitFindController* finder = webkit_web_view_get_find_controller(view_);
  if (text.empty()) {
    end_find();
    return;
  }
  // Counting and selecting are separate requests to WebKit; the total arrives later through
  // on_counted. G_MAXUINT sets no practical limit on the matches.
  webkit_find_controller_count_matches(finder, text.c_str(), kFindOptions, G_MAXUINT);
  webkit_find_controller_search(finder, text.c_str(), kFindOptions, G_MAXUINT);
}

void PageKeys::find_again(bool forward) {
  // Zero covers no search, an ended search and a text without matches.
  if (count_.total == 0) return;
  WebKitFindController* finder = webkit_web_view_get_find_controller(view_);
  if (forward) {
    webkit_find_controller_search_next(finder);
    // The position is tracked here, so this step must go the same way as WebKit's.
    counted(window::next(count_));
  } else {
    webkit_find_controller_search_previous(finder);
    counted(window::previous(count_));
  }
}

void PageKeys::end_find() {
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view_));
  count_ = {};
  show_count_("");
}

void PageKeys::find_counted(unsigned total) {
  counted(window::found(total));
}

void PageKeys::counted(window::FindCount count) {
  count_ = count;
  show_count_(window::label(count));
}

bool PageKeys::ask_to_close() {
  // The first call returns false even when the web process hangs, since asked_ is still unset; a
  // later call to a responsive page asks again.
  if (asked_ && !webkit_web_view_get_is_web_process_responsive(view_)) return true;
  asked_ = true;
  // The mark comes before the load, because is_close_navigation needs it to recognise the
  // navigation.
  g_object_set_data(G_OBJECT(view_), kClosingKey, GINT_TO_POINTER(1));
  webkit_web_view_load_uri(view_, kCloseAddress);
  return false;
}

bool is_close_navigation(WebKitWebView* view, std::string_view uri) {
  return g_object_get_data(G_OBJECT(view), kClosingKey) && uri == kCloseAddress;
}

}  // namespace zembu::platform::linux_desktop
