#include "platform/webkit/page_files.h"

#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/random.h"
#include "platform/linux/gobject.h"
#include "platform/linux/guard.h"
#include "platform/linux/toolkit.h"
#include "url/origin.h"

namespace zembu::platform::linux_desktop {
namespace {

constexpr const char* kFilesKey = "zembu-page-files";
constexpr const char* kSchemeKey = "zembu-page-files-scheme";
// A delivery the page has not fetched in this time is withdrawn.
constexpr guint kLifetimeSeconds = 60;
constexpr std::string_view kNotServed = "Not found";
// How long the paths of one drop or paste may take to open.
constexpr guint kOpenMilliseconds = 5000;
// Openings that have not ended (stuck on a mount that does not answer) beyond which a new
// one is refused at once, so that stuck threads do not pile up.
constexpr int kMaxOpenings = 4;
std::atomic<int> openings{0};

// The files of the current delivery of one view, and the view's signal handlers.
struct ViewFiles {
  WebKitWebView* view = nullptr;  // owns this record
  std::string origin;
  std::string token;  // of the live delivery; empty when there is none
  std::vector<PageFile> files;
  std::vector<bool> served;
  guint expiry = 0;
  Refused refused;
  std::vector<Connection> connections;

  // The timer holds a bare pointer to this record, so it must be removed before the record goes.
  ~ViewFiles() { withdraw(); }
  void withdraw() {
    if (expiry) g_source_remove(expiry);
    expiry = 0;
    token.clear();
    files.clear();
    served.clear();
  }
};

// Null for a null view and for one that `start_page_files` has not set up.
ViewFiles* files_of(WebKitWebView* view) {
  return view ? static_cast<ViewFiles*>(g_object_get_data(G_OBJECT(view), kFilesKey)) : nullptr;
}

// Whether the view shows a document of the web origin.
bool on_origin(const ViewFiles& v) {
  const char* uri = webkit_web_view_get_uri(v.view);
  if (!uri) return false;
  auto parsed = url::parse(uri);
  return parsed.ok() && url::origin(*parsed).serialize() == v.origin;
}

// Goes by the name alone, as no content is passed. An uncertain guess gives "", which is later
// served as application/octet-stream.
std::string guessed_type(const std::string& name) {
  gboolean uncertain = FALSE;
  std::unique_ptr<char, decltype(&g_free)> type(
      g_content_type_guess(name.c_str(), nullptr, 0, &uncertain), g_free);
  if (!type || uncertain) return {};
  std::unique_ptr<char, decltype(&g_free)> mime(g_content_type_get_mime_type(type.get()), g_free);
  return mime ? mime.get() : "";
}

// WebKit does not take over the error, so it is freed here. Callers give no reason: each refusal
// looks the same to the page.
void fail(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, kNotServed.data());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// A request for a file of the scheme: served once, to the main view whose live delivery
// it names, while that view shows the web origin, as the stream of the open file.
void on_files_request(WebKitURISchemeRequest* request, gpointer) {
  guarded(
      "a file for the page",
      [request] {
        ViewFiles* v = files_of(webkit_uri_scheme_request_get_web_view(request));
        const auto address = page_files::parse_address(webkit_uri_scheme_request_get_uri(request));
        // The order matters: an empty token is ruled out before the comparison, so that an address
        // with an empty token cannot match a record without a delivery, and the index is checked
        // before it is used on `served`.
        if (!v || !address || v->token.empty() || address->token != v->token ||
            address->index >= v->files.size() || v->served[address->index] || !on_origin(*v)) {
          return fail(request);
        }
        SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
        // The header is compared only when the request has one; `on_origin` has already checked
        // the view's own address.
        const char* from = asked ? soup_message_headers_get_one(asked, "Origin") : nullptr;
        if (from && v->origin != from) return fail(request);
        // Set before the content is taken, since an open file's descriptor can be handed over only
        // once. A repeated request is refused above.
        v->served[address->index] = true;
        PageFile& file = v->files[address->index];
        Ref<GInputStream> stream;
        gint64 size = 0;
        if (file.bytes) {
          stream = Ref<GInputStream>::take(g_memory_input_stream_new_from_bytes(file.bytes.get()));
          size = static_cast<gint64>(g_bytes_get_size(file.bytes.get()));
        } else {
          // `release` gives up the descriptor and TRUE makes the stream close it, so it has one
          // owner throughout.
          stream = Ref<GInputStream>::take(g_unix_input_stream_new(file.file.fd.release(), TRUE));
          size = static_cast<gint64>(file.file.size);
        }
        auto response =
            Ref<WebKitURISchemeResponse>::take(webkit_uri_scheme_response_new(stream.get(), size));
        webkit_uri_scheme_response_set_content_type(
            response.get(), file.type.empty() ? "application/octet-stream" : file.type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // The scheme is another origin than the page's, so the page may read the response only
        // with this header.
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", v->origin.c_str());
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        soup_message_headers_set_content_length(headers, size);
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes them
        webkit_uri_scheme_request_finish_with_response(request, response.get());
        // The stream holds its own reference to the bytes; the record's is no longer needed.
        file.bytes.reset();
        bool all = true;
        for (bool served : v->served) all = all && served;
        // With three files, two served leaves `all` false; the third makes it true and withdraws
        // the delivery, timer included. This comes last because it destroys what `file` refers to.
        if (all) v->withdraw();
      },
      [request] { fail(request); });
}

void deliver(WebKitWebView* view, std::vector<PageFile> files, page_files::Kind kind, double x,
             double y) {
  ViewFiles* v = files_of(view);
  if (!v || !on_origin(*v)) return;
  // Ends the previous delivery along with its timer, which would otherwise cut the new one short.
  v->withdraw();
  page_files::Delivery delivery;
  delivery.kind = kind;
  delivery.origin = v->origin;
  delivery.token = random::token();
  // The page's CSS pixels: the view's coordinates over its zoom.
  const double zoom = webkit_web_view_get_zoom_level(view);
  // A drop at x = 300 with a zoom of 1.5 lands at 200 in the page. A zoom of zero leaves the
  // coordinate as it is.
  delivery.x = zoom > 0 ? x / zoom : x;
  delivery.y = zoom > 0 ? y / zoom : y;
  // Entries follow the order of `files`, whose indexes the requests use. They are built before
  // `files` is moved into the record.
  for (const PageFile& file : files) {
    delivery.entries.push_back({file.file.name, file.type, file.file.modified_ms});
  }
  v->token = delivery.token;
  v->files = std::move(files);
  v->served.assign(v->files.size(), false);
  v->expiry = g_timeout_add_seconds(
      kLifetimeSeconds,
      [](gpointer data) {
        auto* record = static_cast<ViewFiles*>(data);
        // Returning G_SOURCE_REMOVE already removes the timer, so the id is cleared first to keep
        // `withdraw` from removing it a second time.
        record->expiry = 0;
        record->withdraw();
        return G_SOURCE_REMOVE;
      },
      v);
  // The record is complete by now, so requests that follow from the script find their files.
  const std::string script = page_files::delivery_script(delivery);
  // The main frame's isolated world: the page's scripts see neither the token nor the
  // functions the script calls.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      page_files::kWorld.data(), nullptr, nullptr, nullptr,
                                      nullptr);
}

// The context menu's Paste goes through the app's paste when the clipboard offers files.
#if GTK_CHECK_VERSION(4, 0, 0)
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult*,
                         gpointer)
#else
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult*, gpointer)
#endif
{
  guarded("the context menu", [&] {
    if (clipboard_offers_files(view) == false) return;
    GList* items = webkit_context_menu_get_items(menu);
    for (GList* l = items; l; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_PASTE) {
        continue;
      }
      // Taken before the item is removed, so that the replacement appears in the same place.
      const int position = g_list_position(items, l);
      GSimpleAction* action = g_simple_action_new("paste-files", nullptr);
      // Tied to the view: the handler is disconnected when the view is destroyed, so `paste` never
      // gets a dead one.
      g_signal_connect_object(action, "activate",
                              G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                                paste(WEBKIT_WEB_VIEW(data));
                              }),
                              view, G_CONNECT_DEFAULT);
      WebKitContextMenuItem* replacement =
          webkit_context_menu_item_new_from_gaction(G_ACTION(action), "_Paste", nullptr);
      g_object_unref(action);
      // Removing the item changes the list being walked, hence the `break` after the insertion.
      webkit_context_menu_remove(menu, item);
      webkit_context_menu_insert(menu, replacement, position);
      break;
    }
  });
  // FALSE lets WebKit show the menu, changed or not.
  return FALSE;
}

void refuse(WebKitWebView* view, std::string_view path, std::string_view why) {
  ViewFiles* v = files_of(view);
  if (v && v->refused) return v->refused(page_files::kNotGiving, path, why);
  report(page_files::kNotGiving, {one_line(path), one_line(why)});
}

// The paths the page's own copies named, on the main thread. Bounded: a page that copies
// list after list makes it start again (what it copied never left the app anyway).
constexpr std::size_t kMaxRemembered = 4096;
std::set<std::string>& remembered() {
  static std::set<std::string> paths;
  return paths;
}

bool page_put(const std::string& path) {
  return remembered().count(path) > 0;
}

// One drop's or paste's paths being opened: the main thread's side.
struct Opening {
  Ref<WebKitWebView> view;
  std::vector<std::string> paths;
  std::function<void(std::vector<PageFile>)> done;
  guint timer = 0;
  bool over = false;  // answered or timed out
};

struct Opened {
  std::shared_ptr<Opening> opening;
  std::vector<Result<page_files::File>> results;
};

// On the main thread, when the thread has opened every path.
gboolean on_opened(gpointer data) {
  std::unique_ptr<Opened> opened(static_cast<Opened*>(data));
  Opening& o = *opened->opening;
  if (o.over) return G_SOURCE_REMOVE;  // too late: the files close here
  o.over = true;
  if (o.timer) g_source_remove(o.timer);
  o.timer = 0;
  guarded("the files of a drop or a paste", [&] {
    std::vector<PageFile> files;
    for (std::size_t i = 0; i < opened->results.size(); ++i) {
      auto& result = opened->results[i];
      if (!result) {
        refuse(o.view.get(), o.paths[i], result.error().message);
        continue;
      }
      PageFile file;
      file.file = std::move(*result);
      file.type = guessed_type(file.file.name);
      files.push_back(std::move(file));
    }
    o.done(std::move(files));
  });
  return G_SOURCE_REMOVE;
}

gboolean on_open_timeout(gpointer data) {
  Opening& o = **static_cast<std::shared_ptr<Opening>*>(data);
  o.timer = 0;
  if (o.over) return G_SOURCE_REMOVE;
  o.over = true;
  guarded("the files of a drop or a paste", [&] {
    for (const std::string& path : o.paths) refuse(o.view.get(), path, page_files::kTooSlow);
    o.done({});
  });
  return G_SOURCE_REMOVE;
}

}  // namespace

void remember_page_paths(std::vector<std::string> paths) {
  for (std::string& path : paths) {
    if (remembered().size() >= kMaxRemembered) remembered().clear();
    remembered().insert(std::move(path));
  }
}

void open_page_files(WebKitWebView* view, std::vector<std::string> paths, page_files::Kind kind,
                     std::function<void(std::vector<PageFile>)> done) {
  if (kind == page_files::Kind::paste) {
    std::vector<std::string> kept;
    for (std::string& path : paths) {
      if (page_put(path)) {
        refuse(view, path, page_files::kFromPage);
      } else {
        kept.push_back(std::move(path));
      }
    }
    paths = std::move(kept);
  }
  if (paths.empty()) return done({});
  if (openings.load() >= kMaxOpenings) {
    for (const std::string& path : paths) refuse(view, path, page_files::kTooSlow);
    return done({});
  }
  auto opening = std::make_shared<Opening>();
  opening->view = Ref<WebKitWebView>::share(view);
  opening->paths = paths;
  opening->done = std::move(done);
  opening->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kOpenMilliseconds, on_open_timeout, new std::shared_ptr<Opening>(opening),
      [](gpointer p) { delete static_cast<std::shared_ptr<Opening>*>(p); });
  ++openings;
  // The thread owns its copy of the paths; the opening itself is touched on the main thread
  // only (the thread just carries it back).
  std::thread([opening, paths = std::move(paths)]() mutable {
    auto opened = std::make_unique<Opened>();
    opened->opening = std::move(opening);
    for (const std::string& path : paths) opened->results.push_back(page_files::open_file(path));
    --openings;
    g_idle_add(on_opened, opened.release());
  }).detach();
}

void deliver_drop(WebKitWebView* view, std::vector<PageFile> files, double x, double y) {
  deliver(view, std::move(files), page_files::Kind::drop, x, y);
}

// A paste has no drop point, so its coordinates are zero.
void deliver_paste(WebKitWebView* view, std::vector<PageFile> files) {
  deliver(view, std::move(files), page_files::Kind::paste, 0, 0);
}

void start_page_files(WebKitWebView* view, std::string_view origin, Refused refused) {
  auto owned = std::make_unique<ViewFiles>();
  ViewFiles& v = *owned;
  v.view = view;
  v.origin = std::string(origin);
  v.refused = std::move(refused);
  g_object_set_data_full(G_OBJECT(view), kFilesKey, owned.release(), [](gpointer p) {
    std::unique_ptr<ViewFiles>(static_cast<ViewFiles*>(p));
  });
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (!g_object_get_data(G_OBJECT(context), kSchemeKey)) {
    const std::string scheme(page_files::kScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_files_request, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    g_object_set_data(G_OBJECT(context), kSchemeKey, GINT_TO_POINTER(1));
  }
  v.connections.emplace_back(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  add_file_drop(view);
}

// The callback holds a reference, so the view lives until the clipboard has been read. No value
// means WebKit's ordinary paste runs instead; an empty list still counts as files.
void paste(WebKitWebView* view) {
  auto held = Ref<WebKitWebView>::share(view);
  read_clipboard_files(view, [held](std::optional<std::vector<PageFile>> files) {
    if (files) {
      deliver_paste(held.get(), std::move(*files));
    } else {
      webkit_web_view_execute_editing_command(held.get(), WEBKIT_EDITING_COMMAND_PASTE);
    }
  });
}

}  // namespace zembu::platform::linux_desktop
