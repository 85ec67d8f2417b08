// Files that reach the page on GTK 4: a drag of files from another app, taken by a drop
// target that runs before WebKit's own (the capture phase), and the clipboard's files or
// image for a paste. A drag that is not files from another app goes to WebKit unchanged.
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

// The drop over the view, while it lasts: its list of paths is read when it enters the
// view (as WebKit reads a drag's data), its files only at the drop.
enum class DropState { asking, files, webkit };

// One record per view, reused by each drag in turn. `drop` holds the drag it stands for at the
// moment, and the handlers compare against it so that a late answer about another drag changes
// nothing. A drag of files goes from asking to files when its paths arrive, and back to webkit
// once they are delivered.
struct FileDrop {
  WebKitWebView* view = nullptr;         // owns this record
  GtkDropTargetAsync* target = nullptr;  // owned by the view
  Ref<GdkDrop> drop;
  DropState state = DropState::webkit;
  std::vector<std::string> paths;
  double x = 0;
  double y = 0;
  // Set when the user lets go while the paths are still being read; on_paths then finishes the
  // drop.
  bool drop_waiting = false;
};

// Null when the view carries no record, which a read that ends late has to check.
FileDrop* drop_of(gpointer view) {
  return static_cast<FileDrop*>(g_object_get_data(G_OBJECT(view), kDropKey));
}

// All of `in`, then `done` with its bytes (none on a failure).
void read_all(GInputStream* in, std::function<void(OwnedBytes)> done) {
  GOutputStream* out = g_memory_output_stream_new_resizable();
  // The callback crosses the C call as a heap pointer. The splice's own callback runs once and
  // takes it back into a unique_ptr, so it is freed on success and on failure.
  auto* call = new std::function<void(OwnedBytes)>(std::move(done));
  // Closing the target is what lets its bytes be stolen at the end: a memory stream gives them up
  // only once closed. The operation keeps its own reference to `in`, so a caller may release the
  // stream as soon as this returns.
  g_output_stream_splice_async(
      out, in,
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                            G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::function<void(OwnedBytes)>> call(
            static_cast<std::function<void(OwnedBytes)>*>(p));
        // Takes over the reference the stream was created with, the one that kept it until now.
        auto out = Ref<GOutputStream>::take(G_OUTPUT_STREAM(source));
        GError* error = nullptr;
        const gssize n = g_output_stream_splice_finish(out.get(), result, &error);
        if (error) g_error_free(error);
        guarded("reading the data of a drop or a paste", [&] {
          (*call)(n < 0 ? OwnedBytes()
                        : OwnedBytes(g_memory_output_stream_steal_as_bytes(
                              G_MEMORY_OUTPUT_STREAM(out.get()))));
        });
      },
      call);
}

// The view points into `bytes` and is valid only while they live. GBytes may give a null pointer
// for zero length, which becomes an empty view.
std::string_view text_of(const OwnedBytes& bytes) {
  if (!bytes) return {};
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes.get(), &size);
  return data ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
}

void drop_files(FileDrop& d) {
  // A second reference, because clearing d.drop would otherwise release the drop before
  // gdk_drop_finish gets it.
  Ref<GdkDrop> drop = d.drop;
  std::vector<PageFile> files = open_page_files(d.paths);
  // The record is reset before the files are delivered, so it is already free for the next drag.
  // Only d.x and d.y are still read, and they hold the place of the drop.
  d.drop = {};
  d.state = DropState::webkit;
  d.drop_waiting = false;
  gdk_drop_finish(drop.get(), GDK_ACTION_COPY);
  deliver_drop(d.view, std::move(files), d.x, d.y);
}

// The list of paths of the drag: files make it the app's; anything else goes back to WebKit.
void on_paths(FileDrop& d, GdkDrop* drop, std::vector<std::string> paths) {
  // The read was for an earlier drag: the record has since moved on to another one or been
  // cleared.
  if (d.drop.get() != drop) return;
  if (paths.empty()) {
    d.state = DropState::webkit;
    gtk_drop_target_async_reject_drop(d.target, drop);
    // A drop that on_drop has already accepted must still be finished; action 0 tells the source
    // that nothing was taken.
    if (d.drop_waiting) gdk_drop_finish(drop, static_cast<GdkDragAction>(0));
    d.drop = {};
    return;
  }
  d.paths = std::move(paths);
  d.state = DropState::files;
  if (d.drop_waiting) drop_files(d);
}

// Another app's drag that offers a uri-list. A drag from this process (the page's own) is
// WebKit's: it never becomes a file.
gboolean on_accept(GtkDropTargetAsync*, GdkDrop* drop, gpointer data) {
  FileDrop& d = *static_cast<FileDrop*>(data);
  if (gdk_drop_get_drag(drop)) return FALSE;
  if (!gdk_content_formats_contain_mime_type(gdk_drop_get_formats(drop), kUriList)) return FALSE;
  // The drop is recorded before the read starts, because on_paths accepts an answer only for the
  // drop held here.
  d.drop = Ref<GdkDrop>::share(drop);
  d.state = DropState::asking;
  d.paths.clear();
  d.drop_waiting = false;
  static const char* kTypes[] = {kUriList, nullptr};
  gdk_drop_read_async(
      drop, kTypes, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        // Balances the g_object_ref passed as user data, which keeps the view alive during the
        // read.
        auto view = Ref<WebKitWebView>::take(static_cast<WebKitWebView*>(p));
        GdkDrop* drop = GDK_DROP(source);
        GError* error = nullptr;
        auto stream = Ref<GInputStream>::take(gdk_drop_read_finish(drop, result, nullptr, &error));
        if (error) g_error_free(error);
        // Holds the view and the drop until the bytes are in. The record is looked up again
        // through the view instead of being captured, so no pointer to it is kept across the wait.
        auto done = [view, held = Ref<GdkDrop>::share(drop)](OwnedBytes bytes) {
          FileDrop* d = drop_of(view.get());
          if (d) on_paths(*d, held.get(), page_files::uri_list_paths(text_of(bytes)));
        };
        // A failed read takes the same way with no bytes, so that the drag does not stay in
        // asking.
        if (!stream) return done(OwnedBytes());
        read_all(stream.get(), done);
      },
      g_object_ref(d.view));
  return TRUE;
}

// Serves both drag-enter and drag-motion. Copy is offered while the paths are still being read,
// since a refusal then would stop a quick drop from arriving at all. Action 0 means this target
// does not want the drag.
GdkDragAction on_motion(GtkDropTargetAsync*, GdkDrop* drop, double x, double y, gpointer data) {
  FileDrop& d = *static_cast<FileDrop*>(data);
  if (d.drop.get() != drop || d.state == DropState::webkit) return static_cast<GdkDragAction>(0);
  d.x = x;
  d.y = y;
  return GDK_ACTION_COPY;
}

// Returning TRUE takes on the duty to call gdk_drop_finish. With the paths known, drop_files does
// it now; while they are still being read, on_paths does it later, at the position stored here.
gboolean on_drop(GtkDropTargetAsync*, GdkDrop* drop, double x, double y, gpointer data) {
  FileDrop& d = *static_cast<FileDrop*>(data);
  if (d.drop.get() != drop || d.state == DropState::webkit) return FALSE;
  d.x = x;
  d.y = y;
  if (d.state == DropState::asking) {
    d.drop_waiting = true;
    return TRUE;
  }
  guarded("a drop of files", [&] { drop_files(d); });
  return TRUE;
}

GdkClipboard* clipboard_of(WebKitWebView* view) {
  return gtk_widget_get_clipboard(GTK_WIDGET(view));
}

// The prefix is six characters long: "image/jpeg" matches, and a type shorter than that is
// compared whole and does not.
bool image_type(std::string_view type) {
  return type.substr(0, 6) == "image/";
}

bool offers_image(GdkContentFormats* formats) {
  gsize count = 0;
  const char* const* types = gdk_content_formats_get_mime_types(formats, &count);
  for (gsize i = 0; i < count; ++i) {
    if (image_type(types[i])) return true;
  }
  return false;
}

// Ctrl+V and Shift+Insert, with files or an image on the clipboard: the app's paste, before
// WebKit's.
gboolean on_key(GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType state,
                gpointer) {
  auto* view = WEBKIT_WEB_VIEW(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller)));
  // Drops the lock and button bits, so Caps Lock does not spoil the match: Ctrl+V then arrives as
  // GDK_KEY_V with only Control left. Ctrl+Shift+V keeps two bits and goes on to WebKit.
  const auto mods = static_cast<GdkModifierType>(
      state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK | GDK_SUPER_MASK));
  const bool paste_key =
      ((keyval == GDK_KEY_v || keyval == GDK_KEY_V) && mods == GDK_CONTROL_MASK) ||
      (keyval == GDK_KEY_Insert && mods == GDK_SHIFT_MASK);
  if (!paste_key || clipboard_offers_files(view) != true) return FALSE;
  guarded("a paste", [view] { paste(view); });
  return TRUE;
}

using Done = std::function<void(std::optional<std::vector<PageFile>>)>;
using Parse = std::vector<std::string> (*)(std::string_view);

// A paste in progress. It is handed from step to step by unique_ptr, and the step that ends it
// calls `done`. `parse` stays null for images, as only paths_read calls it.
struct Reading {
  Ref<WebKitWebView> view;
  Done done;
  Parse parse = nullptr;  // of the list of paths asked for
};

std::vector<PageFile> image_file(OwnedBytes bytes) {
  std::vector<PageFile> files;
  PageFile file;
  file.type = kPng;
  file.file.name = "image.png";
  // Read before the bytes are moved into the file below.
  file.file.size = g_bytes_get_size(bytes.get());
  // GLib counts microseconds, so 1,700,000,000,000,000 becomes 1,700,000,000,000 ms.
  file.file.modified_ms = g_get_real_time() / 1000;
  file.bytes = std::move(bytes);
  files.push_back(std::move(file));
  return files;
}

// The bytes of `type` on the clipboard, then `then` with them.
void read_type(std::unique_ptr<Reading> r, const char* type,
               void (*then)(std::unique_ptr<Reading>, OwnedBytes)) {
  const char* types[] = {type, nullptr};
  struct Call {
    std::unique_ptr<Reading> reading;
    void (*then)(std::unique_ptr<Reading>, OwnedBytes);
  };
  // Fetched while `r` still holds the view; the call below moves `r` away.
  GdkClipboard* clipboard = clipboard_of(r->view.get());
  gdk_clipboard_read_async(
      clipboard, types, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        // Shared because std::function needs a copyable callable, and a Call with its unique_ptr
        // can only be moved.
        std::shared_ptr<Call> call(static_cast<Call*>(p));
        GError* error = nullptr;
        auto stream = Ref<GInputStream>::take(
            gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, nullptr, &error));
        if (error) g_error_free(error);
        if (!stream) return call->then(std::move(call->reading), OwnedBytes());
        read_all(stream.get(), [call](OwnedBytes bytes) {
          call->then(std::move(call->reading), std::move(bytes));
        });
      },
      new Call{std::move(r), then});
}

// An empty list ends the paste with nullopt, not with an empty vector of files.
void paths_read(std::unique_ptr<Reading> r, OwnedBytes bytes) {
  std::vector<std::string> paths = r->parse(text_of(bytes));
  if (paths.empty()) return r->done(std::nullopt);
  r->done(open_page_files(paths));
}

void image_read(std::unique_ptr<Reading> r, OwnedBytes bytes) {
  if (!bytes || g_bytes_get_size(bytes.get()) == 0) return r->done(std::nullopt);
  r->done(image_file(std::move(bytes)));
}

}  // namespace

void add_file_drop(WebKitWebView* view) {
  auto owned = std::make_unique<FileDrop>();
  FileDrop& d = *owned;
  d.view = view;
  // The view now owns the record and deletes it with its own data. `d` stays valid because
  // release() leaves the object where it is, and the signal handlers keep that address.
  g_object_set_data_full(G_OBJECT(view), kDropKey, owned.release(),
                         [](gpointer p) { std::unique_ptr<FileDrop>(static_cast<FileDrop*>(p)); });
  const char* types[] = {kUriList};
  GdkContentFormats* formats = gdk_content_formats_new(types, 1);
  d.target = gtk_drop_target_async_new(formats, GDK_ACTION_COPY);  // takes the formats
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(d.target), GTK_PHASE_CAPTURE);
  g_signal_connect(d.target, "accept", G_CALLBACK(on_accept), &d);
  g_signal_connect(d.target, "drag-enter", G_CALLBACK(on_motion), &d);
  g_signal_connect(d.target, "drag-motion", G_CALLBACK(on_motion), &d);
  g_signal_connect(d.target, "drop", G_CALLBACK(on_drop), &d);
  // The view takes the controller over, so d.target remains a borrowed pointer.
  gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(d.target));

  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(view), keys);
}

// Looks only at the offered types and reads no data, so on_key can decide at once whether to take
// the key. A clipboard filled by this process answers false, which leaves the page's own copies to
// WebKit.
std::optional<bool> clipboard_offers_files(WebKitWebView* view) {
  GdkClipboard* clipboard = clipboard_of(view);
  if (gdk_clipboard_is_local(clipboard)) return false;
  GdkContentFormats* formats = gdk_clipboard_get_formats(clipboard);
  return gdk_content_formats_contain_mime_type(formats, kGnomeCopied) ||
         gdk_content_formats_contain_mime_type(formats, kUriList) || offers_image(formats);
}

void read_clipboard_files(WebKitWebView* view, Done done) {
  GdkClipboard* clipboard = clipboard_of(view);
  if (gdk_clipboard_is_local(clipboard)) return done(std::nullopt);
  auto r = std::make_unique<Reading>(Reading{Ref<WebKitWebView>::share(view), std::move(done)});
  GdkContentFormats* formats = gdk_clipboard_get_formats(clipboard);
  // The order decides when several types are offered: lists of files come before images, so a
  // clipboard with both a uri-list and a PNG gives the files. PNG comes before other images
  // because its bytes can be passed on as they are.
  if (gdk_content_formats_contain_mime_type(formats, kGnomeCopied)) {
    r->parse = page_files::gnome_copied_paths;
    return read_type(std::move(r), kGnomeCopied, paths_read);
  }
  if (gdk_content_formats_contain_mime_type(formats, kUriList)) {
    r->parse = page_files::uri_list_paths;
    return read_type(std::move(r), kUriList, paths_read);
  }
  if (gdk_content_formats_contain_mime_type(formats, kPng)) {
    return read_type(std::move(r), kPng, image_read);
  }
  if (!offers_image(formats)) return r->done(std::nullopt);
  // Another image type (JPEG, as some editors copy): the page gets it as PNG, as browsers
  // give it.
  gdk_clipboard_read_texture_async(
      clipboard, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        // Takes back the Reading released to the call below; image_read moves it on, otherwise it
        // is freed here.
        std::unique_ptr<Reading> r(static_cast<Reading*>(p));
        GError* error = nullptr;
        auto texture = Ref<GdkTexture>::take(
            gdk_clipboard_read_texture_finish(GDK_CLIPBOARD(source), result, &error));
        if (error) g_error_free(error);
        guarded("a paste", [&] {
          if (!texture) return r->done(std::nullopt);
          image_read(std::move(r), OwnedBytes(gdk_texture_save_to_png_bytes(texture.get())));
        });
      },
      r.release());
}

}  // namespace zembu::platform::linux_desktop
