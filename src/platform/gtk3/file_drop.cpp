// Files that reach the page on GTK 3: a drag of files from another app, taken before
// WebKit's own drop handling, and the clipboard's files or image for a paste. The view is
// the drag destination; its handlers run before WebKit's (the drag signals run last), so a
// drag that is not files from another app goes to WebKit unchanged.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/gobject.h"
#include "platform/linux/guard.h"
#include "platform/linux/toolkit.h"
#include "platform/webkit/page_files.h"

namespace zembu::platform::linux_desktop {
namespace {

constexpr const char* kDropKey = "zembu-file-drop";
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kGnomeCopied = "x-special/gnome-copied-files";
constexpr const char* kPng = "image/png";
// The types browsers add to a dragged link's uri-list.
constexpr const char* kLinkTypes[] = {"_NETSCAPE_URL", "text/x-moz-url", "text/html"};

// The drag over the view, while it lasts: another app's uri-list without a browser's link
// types is files, read at the drop; anything else is WebKit's.
enum class DragState { files, webkit };

struct FileDrop {
  WebKitWebView* view = nullptr;  // owns this record
  Ref<GdkDragContext> drag;
  DragState state = DragState::webkit;
  std::vector<std::string> paths;
  int x = 0;
  int y = 0;
  guint time = 0;  // of the last motion
  bool drop_waiting = false;
  guint drop_time = 0;
  // The clipboard's targets, known since it last changed owner.
  std::optional<std::vector<std::string>> targets;
  std::vector<Connection> connections;
};

FileDrop& drop_of(gpointer view) {
  return *static_cast<FileDrop*>(g_object_get_data(G_OBJECT(view), kDropKey));
}

bool offers(GdkDragContext* context, const char* target) {
  const GdkAtom atom = gdk_atom_intern_static_string(target);
  for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next) {
    if (GDK_POINTER_TO_ATOM(l->data) == atom) return true;
  }
  return false;
}

// The drag ends at once; the page gets the files once they have opened.
void drop_files(FileDrop& d, guint time) {
  Ref<GdkDragContext> context = d.drag;
  const int x = d.x;
  const int y = d.y;
  d.drag = {};
  d.state = DragState::webkit;
  d.drop_waiting = false;
  gtk_drag_finish(context.get(), TRUE, FALSE, time);
  auto view = Ref<WebKitWebView>::share(d.view);
  open_page_files(d.view, std::move(d.paths), page_files::Kind::drop,
                  [view, x, y](std::vector<PageFile> files) {
                    deliver_drop(view.get(), std::move(files), x, y);
                  });
}

// Whether a drag offers a link as browsers drag one (besides its uri-list): WebKit's.
bool offers_link(GdkDragContext* context) {
  for (const char* type : kLinkTypes) {
    if (offers(context, type)) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, int x, int y, guint time,
                        gpointer data) {
  FileDrop& d = *static_cast<FileDrop*>(data);
  // A drag that started in this process (the page's own) is WebKit's: it never becomes a file.
  if (gtk_drag_get_source_widget(context)) return FALSE;
  if (d.drag.get() != context) {
    d.drag = Ref<GdkDragContext>::share(context);
    d.paths.clear();
    d.drop_waiting = false;
    d.state =
        offers(context, kUriList) && !offers_link(context) ? DragState::files : DragState::webkit;
  }
  if (d.state == DragState::webkit) return FALSE;
  d.x = x;
  d.y = y;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// The uri-list, asked for at the drop.
void on_drag_data_received(GtkWidget* view, GdkDragContext* context, int, int,
                           GtkSelectionData* data, guint, guint, gpointer self) {
  FileDrop& d = *static_cast<FileDrop*>(self);
  if (d.drag.get() != context || d.state == DragState::webkit) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  if (!d.drop_waiting) return;
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  d.paths = page_files::uri_list_paths(
      bytes && length > 0
          ? std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length))
          : std::string_view());
  guarded("a drop of files", [&] { drop_files(d, d.drop_time); });
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, int x, int y, guint time,
                      gpointer data) {
  FileDrop& d = *static_cast<FileDrop*>(data);
  if (gtk_drag_get_source_widget(context) || d.drag.get() != context ||
      d.state == DragState::webkit) {
    return FALSE;
  }
  d.x = x;
  d.y = y;
  d.drop_waiting = true;
  d.drop_time = time;
  gtk_drag_get_data(view, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

// GTK leaves the view before the drop: WebKit never saw this drag, so it does not see it go.
void on_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
  FileDrop& d = *static_cast<FileDrop*>(data);
  if (d.drag.get() == context && d.state != DragState::webkit) {
    g_signal_stop_emission_by_name(view, "drag-leave");
  }
}

// The view's display's clipboard: the view may not be in its window yet.
GtkClipboard* clipboard_of(WebKitWebView* view) {
  return gtk_clipboard_get_for_display(gtk_widget_get_display(GTK_WIDGET(view)),
                                       GDK_SELECTION_CLIPBOARD);
}

// The clipboard belongs to this process (the page's own copy): WebKit's paste. GDK knows
// the owner's window when it is one of ours, or a foreign window it has met (in a drag).
bool owned_here(WebKitWebView* view) {
  GdkWindow* owner = gdk_selection_owner_get_for_display(gtk_widget_get_display(GTK_WIDGET(view)),
                                                         GDK_SELECTION_CLIPBOARD);
  return owner && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN;
}

bool has(const std::vector<std::string>& targets, std::string_view target) {
  for (const std::string& t : targets) {
    if (t == target) return true;
  }
  return false;
}

bool image_type(std::string_view target) {
  return target.substr(0, 6) == "image/";
}

bool files_or_image(const std::vector<std::string>& targets) {
  if (has(targets, kGnomeCopied) || has(targets, kUriList)) return true;
  for (const std::string& t : targets) {
    if (image_type(t)) return true;
  }
  return false;
}

std::vector<std::string> target_names(GdkAtom* atoms, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<char, decltype(&g_free)> name(gdk_atom_name(atoms[i]), g_free);
    if (name) names.emplace_back(name.get());
  }
  return names;
}

// The clipboard's targets, asked for each time it changes owner, so that a paste key knows
// at once whether the clipboard offers files.
void ask_targets(WebKitWebView* view) {
  drop_of(view).targets.reset();
  gtk_clipboard_request_targets(
      clipboard_of(view),
      [](GtkClipboard*, GdkAtom* atoms, int count, gpointer data) {
        auto held = Ref<WebKitWebView>::take(static_cast<WebKitWebView*>(data));
        if (!g_object_get_data(G_OBJECT(held.get()), kDropKey)) return;
        drop_of(held.get()).targets = target_names(atoms, atoms ? count : 0);
      },
      g_object_ref(view));
}

std::string_view text_of(GtkSelectionData* data) {
  const guchar* bytes = data ? gtk_selection_data_get_data(data) : nullptr;
  const gint length = data ? gtk_selection_data_get_length(data) : 0;
  if (!bytes || length <= 0) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)};
}

// The page's own copy, as the clipboard keeps it once its file lists are taken out: each
// target's data as WebKit gave it. The clipboard's owner while it lasts.
constexpr const char* kKeptKey = "zembu-kept-clipboard";

struct Kept {
  std::vector<std::string> targets;
  std::vector<GtkSelectionData*> data;
  ~Kept() {
    for (GtkSelectionData* d : data) gtk_selection_data_free(d);
  }
};

// The targets GTK answers itself.
bool special_target(std::string_view target) {
  return target == "TARGETS" || target == "TIMESTAMP" || target == "MULTIPLE" ||
         target == "SAVE_TARGETS" || target == "DELETE";
}

// When WebKit has just put the page's own copy on the clipboard: a file list in it (a
// file-manager list, or `file:` URIs in its uri-list) is taken out, and the rest offered in
// its place, before another app (a clipboard manager, which keeps what it takes) can read
// it. Reading the app's own clipboard does not wait: GTK answers it in this process.
void keep_files_off(WebKitWebView* view) {
  GtkClipboard* clipboard = clipboard_of(view);
  if (!owned_here(view)) return;
  GObject* owner = gtk_clipboard_get_owner(clipboard);
  if (owner && g_object_get_data(owner, kKeptKey)) return;  // already kept
  GdkAtom* atoms = nullptr;
  int count = 0;
  if (!gtk_clipboard_wait_for_targets(clipboard, &atoms, &count)) return;
  std::unique_ptr<GdkAtom, decltype(&g_free)> held(atoms, g_free);
  const std::vector<std::string> targets = target_names(atoms, count);
  bool changed = false;
  auto kept = std::make_unique<Kept>();
  for (const std::string& target : targets) {
    if (special_target(target)) continue;
    if (page_files::file_list_type(target)) {
      changed = true;
      continue;
    }
    GtkSelectionData* data =
        gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(target.c_str(), FALSE));
    if (!data) continue;
    if (target == kUriList) {
      std::vector<std::string> removed;
      const std::string_view list = text_of(data);
      const std::string rest = page_files::without_files(list, &removed);
      if (rest != list) {
        changed = true;
        remember_page_paths(std::move(removed));
        if (rest.empty()) {
          gtk_selection_data_free(data);
          continue;
        }
        gtk_selection_data_set(data, gtk_selection_data_get_data_type(data), 8,
                               reinterpret_cast<const guchar*>(rest.data()),
                               static_cast<gint>(rest.size()));
      }
    }
    kept->targets.push_back(target);
    kept->data.push_back(data);
  }
  if (!changed) return;
  std::vector<GtkTargetEntry> entries;
  for (std::size_t i = 0; i < kept->targets.size(); ++i) {
    entries.push_back({const_cast<char*>(kept->targets[i].c_str()), 0, static_cast<guint>(i)});
  }
  GObject* keeper = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  const bool set = gtk_clipboard_set_with_owner(
      clipboard, entries.data(), static_cast<guint>(entries.size()),
      [](GtkClipboard*, GtkSelectionData* out, guint index, gpointer p) {
        auto* k = static_cast<Kept*>(g_object_get_data(G_OBJECT(p), kKeptKey));
        if (!k || index >= k->data.size()) return;
        const std::string_view bytes = text_of(k->data[index]);
        gtk_selection_data_set(out, gtk_selection_data_get_data_type(k->data[index]),
                               gtk_selection_data_get_format(k->data[index]),
                               reinterpret_cast<const guchar*>(bytes.data()),
                               static_cast<gint>(bytes.size()));
      },
      [](GtkClipboard*, gpointer p) { g_object_unref(p); }, keeper);
  if (!set) {
    g_object_unref(keeper);
    return;
  }
  g_object_set_data_full(keeper, kKeptKey, kept.release(),
                         [](gpointer p) { delete static_cast<Kept*>(p); });
  // Kept when the app quits, as WebKit's own copy is.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
}

// Ctrl+V and Shift+Insert, with files or an image on the clipboard: the app's paste, before
// WebKit's.
gboolean on_key_press(GtkWidget* view, GdkEventKey* event, gpointer) {
  const GdkModifierType mods = static_cast<GdkModifierType>(
      event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK));
  const bool paste_key =
      ((event->keyval == GDK_KEY_v || event->keyval == GDK_KEY_V) && mods == GDK_CONTROL_MASK) ||
      (event->keyval == GDK_KEY_Insert && mods == GDK_SHIFT_MASK);
  if (!paste_key || clipboard_offers_files(WEBKIT_WEB_VIEW(view)) == false) return FALSE;
  guarded("a paste", [view] { paste(WEBKIT_WEB_VIEW(view)); });
  return TRUE;
}

using Done = std::function<void(std::optional<std::vector<PageFile>>)>;

using Parse = std::vector<std::string> (*)(std::string_view);

struct Reading;
using Got = void (*)(std::unique_ptr<Reading>, GtkSelectionData*);

struct Reading {
  Ref<WebKitWebView> view;
  Done done;
  Parse parse = nullptr;         // of the list of paths asked for
  const char* target = nullptr;  // being read
  Got got = nullptr;             // what is done with it
  bool asked_again = false;
};

std::vector<PageFile> image_file(OwnedBytes bytes) {
  std::vector<PageFile> files;
  PageFile file;
  file.bytes = std::move(bytes);
  file.type = kPng;
  file.file.name = "image.png";
  file.file.size = g_bytes_get_size(file.bytes.get());
  file.file.modified_ms = g_get_real_time() / 1000;
  files.push_back(std::move(file));
  return files;
}

// Asks the clipboard for the reading's target and hands what came to its `got`. A read that
// got nothing is asked once more: an owner of GTK 4 (4.8) fails every other transfer sent in
// pieces (a large image) when it is asked for at once after another request, and answers the
// next one.
void ask(std::unique_ptr<Reading> r) {
  GtkClipboard* clipboard = clipboard_of(r->view.get());
  const GdkAtom target = gdk_atom_intern_static_string(r->target);
  gtk_clipboard_request_contents(
      clipboard, target,
      [](GtkClipboard*, GtkSelectionData* data, gpointer p) {
        std::unique_ptr<Reading> reading(static_cast<Reading*>(p));
        guarded("a paste", [&] {
          if (gtk_selection_data_get_length(data) <= 0 && !reading->asked_again) {
            reading->asked_again = true;
            return ask(std::move(reading));
          }
          const Got then = reading->got;
          then(std::move(reading), data);
        });
      },
      r.release());
}

void read_target(std::unique_ptr<Reading> r, const char* target, Got got) {
  r->target = target;
  r->got = got;
  ask(std::move(r));
}

void got_paths(std::unique_ptr<Reading> reading, GtkSelectionData* data) {
  std::vector<std::string> paths = reading->parse(text_of(data));
  if (paths.empty()) return reading->done(std::nullopt);
  WebKitWebView* view = reading->view.get();
  open_page_files(
      view, std::move(paths), page_files::Kind::paste,
      [done = std::move(reading->done)](std::vector<PageFile> files) { done(std::move(files)); });
}

void got_png(std::unique_ptr<Reading> reading, GtkSelectionData* data) {
  const std::string_view bytes = text_of(data);
  if (bytes.empty()) return reading->done(std::nullopt);
  reading->done(image_file(OwnedBytes(g_bytes_new(bytes.data(), bytes.size()))));
}

// Another image type (JPEG, as some editors copy), which GTK converts: the page gets it as
// PNG, as browsers give it. Asked once more when nothing came, as above.
void read_image(std::unique_ptr<Reading> r) {
  GtkClipboard* clipboard = clipboard_of(r->view.get());
  gtk_clipboard_request_image(
      clipboard,
      [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer p) {
        std::unique_ptr<Reading> reading(static_cast<Reading*>(p));
        guarded("a paste", [&] {
          if (!pixbuf && !reading->asked_again) {
            reading->asked_again = true;
            return read_image(std::move(reading));
          }
          gchar* buffer = nullptr;
          gsize size = 0;
          if (!pixbuf ||
              !gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
            return reading->done(std::nullopt);
          }
          reading->done(image_file(OwnedBytes(g_bytes_new_take(buffer, size))));
        });
      },
      r.release());
}

void read_with_targets(std::unique_ptr<Reading> r, std::vector<std::string> targets) {
  if (has(targets, kGnomeCopied)) {
    r->parse = page_files::gnome_copied_paths;
    return read_target(std::move(r), kGnomeCopied, got_paths);
  }
  if (has(targets, kUriList)) {
    r->parse = page_files::uri_list_paths;
    return read_target(std::move(r), kUriList, got_paths);
  }
  if (has(targets, kPng)) return read_target(std::move(r), kPng, got_png);
  for (const std::string& t : targets) {
    if (image_type(t)) return read_image(std::move(r));
  }
  r->done(std::nullopt);
}

}  // namespace

void add_file_drop(WebKitWebView* view) {
  auto owned = std::make_unique<FileDrop>();
  FileDrop& d = *owned;
  d.view = view;
  g_object_set_data_full(G_OBJECT(view), kDropKey, owned.release(),
                         [](gpointer p) { std::unique_ptr<FileDrop>(static_cast<FileDrop*>(p)); });
  d.connections.emplace_back(view, "drag-motion", G_CALLBACK(on_drag_motion), &d);
  d.connections.emplace_back(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &d);
  d.connections.emplace_back(view, "drag-drop", G_CALLBACK(on_drag_drop), &d);
  d.connections.emplace_back(view, "drag-leave", G_CALLBACK(on_drag_leave), &d);
  d.connections.emplace_back(view, "key-press-event", G_CALLBACK(on_key_press), &d);
  d.connections.emplace_back(
      clipboard_of(view), "owner-change", G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer v) {
        guarded("the page's copy", [v] { keep_files_off(WEBKIT_WEB_VIEW(v)); });
        ask_targets(WEBKIT_WEB_VIEW(v));
      }),
      view);
  ask_targets(view);
}

std::optional<bool> clipboard_offers_files(WebKitWebView* view) {
  if (owned_here(view)) return false;
  const FileDrop& d = drop_of(view);
  if (!d.targets) return std::nullopt;
  return files_or_image(*d.targets);
}

void read_clipboard_files(WebKitWebView* view, Done done) {
  if (owned_here(view)) return done(std::nullopt);
  auto reading =
      std::make_unique<Reading>(Reading{Ref<WebKitWebView>::share(view), std::move(done)});
  gtk_clipboard_request_targets(
      clipboard_of(view),
      [](GtkClipboard*, GdkAtom* atoms, int count, gpointer p) {
        std::unique_ptr<Reading> reading(static_cast<Reading*>(p));
        guarded("a paste", [&] {
          read_with_targets(std::move(reading), target_names(atoms, atoms ? count : 0));
        });
      },
      reading.release());
}

}  // namespace zembu::platform::linux_desktop
