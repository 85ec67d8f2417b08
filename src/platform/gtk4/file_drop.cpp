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

// Takes files from two sources, a drag over the view and the clipboard, and turns both into page
// files through open_page_files. For a drag, on_accept starts reading the path list, and on_paths
// and on_drop meet in the view's FileDrop record, whichever comes first; drop_files then opens the
// files and delivers them. For a paste, on_key hands over to the app's paste, and
// read_clipboard_files picks one offered format and passes a Reading from callback to callback
// until its done runs. In the other direction, on_clipboard_changed wraps the page's own copy in a
// ZembuKept, which filters what it offers and writes. The reads are asynchronous, so their
// callbacks hold references to what they need.
constexpr const char* kDropKey = "zembu-file-drop";
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kGnomeCopied = "x-special/gnome-copied-files";
constexpr const char* kPng = "image/png";

// The drop over the view, while it lasts: its list of paths is read when it enters the
// view (as WebKit reads a drag's data), its files only at the drop.
enum class DropState { asking, files, webkit };

// One record per view, reused for each drag and reset by on_accept. The state webkit also means
// idle: with it, on_motion and on_drop decline. A drop in the state files has its paths ready; one
// in the state asking must wait for on_paths.
struct FileDrop {
  WebKitWebView* view = nullptr;         // owns this record
  GtkDropTargetAsync* target = nullptr;  // owned by the view
  Ref<GdkDrop> drop;
  DropState state = DropState::webkit;
  std::vector<std::string> paths;
  // The last pointer position in the view, updated by motion and by the drop itself, and passed to
  // deliver_drop.
  double x = 0;
  double y = 0;
  // Set when the user lets go while the paths are still being read. on_drop has then returned
  // TRUE, so on_paths has to finish the drop, whatever the list holds.
  bool drop_waiting = false;
};

// Null for a view without a record, so a callback that comes late has to test the result.
FileDrop* drop_of(gpointer view) {
  return static_cast<FileDrop*>(g_object_get_data(G_OBJECT(view), kDropKey));
}

// All of `in`, then `done` with its bytes (none on a failure).
void read_all(GInputStream* in, std::function<void(OwnedBytes)> done) {
  // This reference is not held by a local Ref: it is released in the completion callback, which
  // takes it back from the source object. The heap copy of `done` is freed there too.
  GOutputStream* out = g_memory_output_stream_new_resizable();
  auto* call = new std::function<void(OwnedBytes)>(std::move(done));
  // Closing the target is required as well as tidy: a memory stream gives up its bytes with
  // steal_as_bytes only once it is closed.
  g_output_stream_splice_async(
      out, in,
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                            G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::function<void(OwnedBytes)>> call(
            static_cast<std::function<void(OwnedBytes)>*>(p));
        auto out = Ref<GOutputStream>::take(G_OUTPUT_STREAM(source));
        GError* error = nullptr;
        const gssize n = g_output_stream_splice_finish(out.get(), result, &error);
        if (error) g_error_free(error);
        // A failed splice gives -1 and so an empty OwnedBytes, while an empty source gives 0 and
        // bytes of length zero. Callers that need content have to check for both, as image_read
        // does.
        guarded("reading the data of a drop or a paste", [&] {
          (*call)(n < 0 ? OwnedBytes()
                        : OwnedBytes(g_memory_output_stream_steal_as_bytes(
                              G_MEMORY_OUTPUT_STREAM(out.get()))));
        });
      },
      call);
}

// The view points into `bytes` and is valid only as long as they are. Missing bytes and
// zero-length bytes, whose data pointer may be null, both give an empty view.
std::string_view text_of(const OwnedBytes& bytes) {
  if (!bytes) return {};
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes.get(), &size);
  return data ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
}

// The drop ends at once; the page gets the files once they have opened.
void drop_files(FileDrop& d) {
  // A local reference keeps the drop alive while the record is cleared. The record is back in its
  // idle state before the drop is finished, so a later event for this drop finds nothing to act
  // on.
  Ref<GdkDrop> drop = d.drop;
  d.drop = {};
  d.state = DropState::webkit;
  d.drop_waiting = false;
  gdk_drop_finish(drop.get(), GDK_ACTION_COPY);
  // The files open later, so the callback holds the view and its own copies of the position: by
  // then another drag may have overwritten d.x and d.y.
  auto view = Ref<WebKitWebView>::share(d.view);
  open_page_files(d.view, std::move(d.paths), page_files::Kind::drop,
                  [view, x = d.x, y = d.y](std::vector<PageFile> files) {
                    deliver_drop(view.get(), std::move(files), x, y);
                  });
}

// The list of paths of the drag: files make it the app's; anything else goes back to WebKit.
void on_paths(FileDrop& d, GdkDrop* drop, std::vector<std::string> paths) {
  // The answer may belong to an earlier drag. If a new one has replaced d.drop, or the record was
  // cleared, the late list is dropped and the current state stays as it is.
  if (d.drop.get() != drop) return;
  if (paths.empty()) {
    d.state = DropState::webkit;
    gtk_drop_target_async_reject_drop(d.target, drop);
    // A drop already accepted by on_drop must still be finished. Action 0 tells the source that
    // nothing was taken.
    if (d.drop_waiting) gdk_drop_finish(drop, static_cast<GdkDragAction>(0));
    d.drop = {};
    return;
  }
  d.paths = std::move(paths);
  d.state = DropState::files;
  // The user let go before the list arrived: the drop that on_drop put off happens now. Otherwise
  // the paths wait in the record for on_drop.
  if (d.drop_waiting) drop_files(d);
}

// Another app's drag that offers a uri-list. A drag from this process (the page's own) is
// WebKit's: it never becomes a file.
gboolean on_accept(GtkDropTargetAsync*, GdkDrop* drop, gpointer data) {
  FileDrop& d = *static_cast<FileDrop*>(data);
  if (gdk_drop_get_drag(drop)) return FALSE;
  if (!gdk_content_formats_contain_mime_type(gdk_drop_get_formats(drop), kUriList)) return FALSE;
  // The record is set up before the read starts, because on_paths compares its drop with d.drop.
  // Replacing the drop here also makes any read still running for the previous drag stale.
  d.drop = Ref<GdkDrop>::share(drop);
  d.state = DropState::asking;
  d.paths.clear();
  d.drop_waiting = false;
  static const char* kTypes[] = {kUriList, nullptr};
  gdk_drop_read_async(
      drop, kTypes, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        // Takes over the reference added for the call at the end of gdk_drop_read_async, so the
        // view, and the record it owns, outlast the read.
        auto view = Ref<WebKitWebView>::take(static_cast<WebKitWebView*>(p));
        GdkDrop* drop = GDK_DROP(source);
        GError* error = nullptr;
        auto stream = Ref<GInputStream>::take(gdk_drop_read_finish(drop, result, nullptr, &error));
        if (error) g_error_free(error);
        // Holding the drop keeps its address from being reused by a newer GdkDrop, which would
        // defeat the pointer comparison in on_paths.
        auto done = [view, held = Ref<GdkDrop>::share(drop)](OwnedBytes bytes) {
          FileDrop* d = drop_of(view.get());
          if (d) on_paths(*d, held.get(), page_files::uri_list_paths(text_of(bytes)));
        };
        // A failed read follows the same path as an empty list, so on_paths still gets to settle
        // the state and any waiting drop.
        if (!stream) return done(OwnedBytes());
        read_all(stream.get(), done);
      },
      g_object_ref(d.view));
  return TRUE;
}

// Serves both drag-enter and drag-motion. Copy is offered while the list is still being read,
// since a refusal at that point could lose a drop that turns out to hold files.
GdkDragAction on_motion(GtkDropTargetAsync*, GdkDrop* drop, double x, double y, gpointer data) {
  FileDrop& d = *static_cast<FileDrop*>(data);
  if (d.drop.get() != drop || d.state == DropState::webkit) return static_cast<GdkDragAction>(0);
  d.x = x;
  d.y = y;
  return GDK_ACTION_COPY;
}

// Returning TRUE takes on the duty to call gdk_drop_finish: drop_files does it when the paths are
// known, and on_paths does it for a drop that had to wait. FALSE leaves the drop to others.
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

// The slash is part of the test: "image/png" matches, "image" does not. A type shorter than six
// characters is compared whole, since substr stops at the end.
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
  // Masking leaves out Caps Lock and Num Lock, which would otherwise make the exact comparisons
  // fail. Caps Lock with Ctrl+V arrives as GDK_KEY_V with Control alone and pastes; Ctrl+Shift+V
  // has two modifiers and goes on to WebKit.
  const auto mods = static_cast<GdkModifierType>(
      state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK | GDK_SUPER_MASK));
  const bool paste_key =
      ((keyval == GDK_KEY_v || keyval == GDK_KEY_V) && mods == GDK_CONTROL_MASK) ||
      (keyval == GDK_KEY_Insert && mods == GDK_SHIFT_MASK);
  // An empty optional also differs from true, so an unknown answer leaves the key to WebKit, as
  // false does.
  if (!paste_key || clipboard_offers_files(view) != true) return FALSE;
  guarded("a paste", [view] { paste(view); });
  return TRUE;
}

using Done = std::function<void(std::optional<std::vector<PageFile>>)>;
using Parse = std::vector<std::string> (*)(std::string_view);

// The state of one clipboard read, moved from step to step so that it has a single owner. `done`
// gets nullopt when the clipboard gave nothing usable, and `parse` stays null when an image is
// read.
struct Reading {
  Ref<WebKitWebView> view;
  Done done;
  Parse parse = nullptr;  // of the list of paths asked for
};

// Expects non-null PNG bytes, which image_read ensures. The size is read before the bytes are
// moved into the file.
std::vector<PageFile> image_file(OwnedBytes bytes) {
  std::vector<PageFile> files;
  PageFile file;
  file.type = kPng;
  file.file.name = "image.png";
  file.file.size = g_bytes_get_size(bytes.get());
  // g_get_real_time counts microseconds, so 5,000,000 becomes 5,000 ms. Clipboard data has no
  // modification time of its own, so the time of the paste stands in.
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
  // Fetched before `r` is moved into the Call below, after which r->view can no longer be reached.
  GdkClipboard* clipboard = clipboard_of(r->view.get());
  gdk_clipboard_read_async(
      clipboard, types, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        // Shared rather than unique because the lambda for read_all is stored in a std::function,
        // which needs a copyable callable. The Reading inside is still moved out once, to `then`.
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

// A list without paths ends the paste with nullopt; it does not fall back to an image the
// clipboard may also offer.
void paths_read(std::unique_ptr<Reading> r, OwnedBytes bytes) {
  std::vector<std::string> paths = r->parse(text_of(bytes));
  if (paths.empty()) return r->done(std::nullopt);
  WebKitWebView* view = r->view.get();
  open_page_files(
      view, std::move(paths), page_files::Kind::paste,
      [done = std::move(r->done)](std::vector<PageFile> files) { done(std::move(files)); });
}

// Also the last step for images of other types, once they are converted to PNG. Missing and
// zero-length bytes both count as no image.
void image_read(std::unique_ptr<Reading> r, OwnedBytes bytes) {
  if (!bytes || g_bytes_get_size(bytes.get()) == 0) return r->done(std::nullopt);
  r->done(image_file(std::move(bytes)));
}

// The page's own copy as the clipboard offers it: WebKit's content without its file lists
// (a file-manager list, a GIO file list, the `file:` URIs of its uri-list), so that no other
// app (a clipboard manager, which keeps what it reads) ever gets them from the page.
struct ZembuKept {
  // GObject's layout rule: the parent instance has to come first, so that a pointer to this struct
  // is also a valid GdkContentProvider pointer.
  GdkContentProvider parent;
  // WebKit's provider, an owned reference set by on_clipboard_changed right after construction and
  // released in kept_dispose. The methods that forward to it rely on it being set.
  GdkContentProvider* inner;
};
struct ZembuKeptClass {
  GdkContentProviderClass parent_class;
};

GType zembu_kept_get_type();
G_DEFINE_TYPE(ZembuKept, zembu_kept, GDK_TYPE_CONTENT_PROVIDER)

bool file_gtype(GType type) {
  return type == GDK_TYPE_FILE_LIST || type == G_TYPE_FILE;
}

// Consumes the reference to `formats` and returns a new one, which suits the callers: both pass a
// freshly referenced set and return the result as their own. GTypes and MIME types are filtered
// separately, because a file list can be offered as either.
GdkContentFormats* without_file_lists(GdkContentFormats* formats) {
  GdkContentFormatsBuilder* builder = gdk_content_formats_builder_new();
  gsize count = 0;
  const GType* gtypes = gdk_content_formats_get_gtypes(formats, &count);
  for (gsize i = 0; i < count; ++i) {
    if (!file_gtype(gtypes[i])) gdk_content_formats_builder_add_gtype(builder, gtypes[i]);
  }
  const char* const* types = gdk_content_formats_get_mime_types(formats, &count);
  for (gsize i = 0; i < count; ++i) {
    if (!page_files::file_list_type(types[i])) {
      gdk_content_formats_builder_add_mime_type(builder, types[i]);
    }
  }
  gdk_content_formats_unref(formats);
  return gdk_content_formats_builder_free_to_formats(builder);
}

GdkContentFormats* kept_formats(GdkContentProvider* provider) {
  return without_file_lists(gdk_content_provider_ref_formats(((ZembuKept*)provider)->inner));
}

GdkContentFormats* kept_storable_formats(GdkContentProvider* provider) {
  return without_file_lists(
      gdk_content_provider_ref_storable_formats(((ZembuKept*)provider)->inner));
}

// Ends the task with an error and gives up the caller's reference, so the task must not be touched
// afterwards.
void task_failed(GTask* task) {
  g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "no file of the page");
  g_object_unref(task);
}

// The uri-list WebKit wrote, without its `file:` URIs, to the reader's stream.
void uri_list_written(GObject* source, GAsyncResult* result, gpointer p) {
  auto* task = static_cast<GTask*>(p);
  GError* error = nullptr;
  // On failure the task takes ownership of `error`, so it is not freed here.
  if (!gdk_content_provider_write_mime_type_finish(GDK_CONTENT_PROVIDER(source), result, &error)) {
    g_task_return_error(task, error);
    return g_object_unref(task);
  }
  auto* memory = G_MEMORY_OUTPUT_STREAM(g_task_get_task_data(task));
  // A view into the memory stream's buffer, with its length given because the data need not end in
  // a null byte. The task owns the stream, which keeps the view valid.
  const std::string_view list(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                              g_memory_output_stream_get_data_size(memory));
  std::vector<std::string> removed;
  // On the heap because write_all_async does not copy its buffer: the text has to stay in place
  // until the write ends. It is tied to the task below.
  auto* rest = new std::string(page_files::without_files(list, &removed));
  // Runs before the check for an empty rest, so the removed paths are passed on even when the
  // reader gets nothing.
  remember_page_paths(std::move(removed));
  // When nothing but file URIs was listed, the reader gets an error, not a successful but empty
  // uri-list.
  if (rest->empty()) {
    delete rest;
    return task_failed(task);
  }
  auto* out = G_OUTPUT_STREAM(g_object_get_data(G_OBJECT(task), "zembu-out"));
  g_object_set_data_full(G_OBJECT(task), "zembu-rest", rest,
                         [](gpointer r) { delete static_cast<std::string*>(r); });
  g_output_stream_write_all_async(
      out, rest->data(), rest->size(), g_task_get_priority(task), g_task_get_cancellable(task),
      [](GObject* stream, GAsyncResult* written, gpointer t) {
        auto* task = static_cast<GTask*>(t);
        GError* error = nullptr;
        if (g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), written, nullptr, &error)) {
          g_task_return_boolean(task, TRUE);
        } else {
          g_task_return_error(task, error);
        }
        g_object_unref(task);
      },
      task);
}

// Three cases: a file list is refused, a uri-list is first written to memory so that
// uri_list_written can filter it, and any other type goes straight to the reader's stream. In each
// case the task is completed once and its reference then dropped.
void kept_write(GdkContentProvider* provider, const char* mime_type, GOutputStream* stream,
                int priority, GCancellable* cancellable, GAsyncReadyCallback callback,
                gpointer data) {
  GdkContentProvider* inner = ((ZembuKept*)provider)->inner;
  GTask* task = g_task_new(provider, cancellable, callback, data);
  g_task_set_priority(task, priority);
  // Checked again although kept_formats leaves these types out, since a reader may ask for a type
  // that was not offered.
  if (page_files::file_list_type(mime_type)) return task_failed(task);
  if (std::string_view(mime_type) == kUriList) {
    GOutputStream* memory = g_memory_output_stream_new_resizable();
    g_task_set_task_data(task, memory, g_object_unref);
    // The inner provider sees only the memory stream, so the task carries the reader's stream and
    // keeps it alive until the filtered list is written.
    g_object_set_data_full(G_OBJECT(task), "zembu-out", g_object_ref(stream), g_object_unref);
    return gdk_content_provider_write_mime_type_async(inner, mime_type, memory, priority,
                                                      cancellable, uri_list_written, task);
  }
  gdk_content_provider_write_mime_type_async(
      inner, mime_type, stream, priority, cancellable,
      [](GObject* source, GAsyncResult* result, gpointer t) {
        auto* task = static_cast<GTask*>(t);
        GError* error = nullptr;
        if (gdk_content_provider_write_mime_type_finish(GDK_CONTENT_PROVIDER(source), result,
                                                        &error)) {
          g_task_return_boolean(task, TRUE);
        } else {
          g_task_return_error(task, error);
        }
        g_object_unref(task);
      },
      task);
}

gboolean kept_write_finish(GdkContentProvider*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

// The counterpart of kept_write for readers that ask for a GValue: the same refusal for file
// types, and the inner provider's answer for the rest.
gboolean kept_value(GdkContentProvider* provider, GValue* value, GError** error) {
  if (file_gtype(G_VALUE_TYPE(value))) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "no file of the page");
    return FALSE;
  }
  return gdk_content_provider_get_value(((ZembuKept*)provider)->inner, value, error);
}

void kept_dispose(GObject* object) {
  // Clears the pointer as well as the reference, because GObject may run dispose more than once.
  g_clear_object(&((ZembuKept*)object)->inner);
  G_OBJECT_CLASS(zembu_kept_parent_class)->dispose(object);
}

void zembu_kept_class_init(ZembuKeptClass* type) {
  G_OBJECT_CLASS(type)->dispose = kept_dispose;
  GdkContentProviderClass* provider = GDK_CONTENT_PROVIDER_CLASS(type);
  provider->ref_formats = kept_formats;
  provider->ref_storable_formats = kept_storable_formats;
  provider->write_mime_type_async = kept_write;
  provider->write_mime_type_finish = kept_write_finish;
  provider->get_value = kept_value;
}

void zembu_kept_init(ZembuKept*) {}

// Broader than the filter in without_file_lists: a uri-list counts here whatever its URIs are,
// because its content is known only when it is written. Such a copy is wrapped and filtered then.
bool offers_file_list(GdkContentFormats* formats) {
  gsize count = 0;
  const GType* gtypes = gdk_content_formats_get_gtypes(formats, &count);
  for (gsize i = 0; i < count; ++i) {
    if (file_gtype(gtypes[i])) return true;
  }
  const char* const* types = gdk_content_formats_get_mime_types(formats, &count);
  for (gsize i = 0; i < count; ++i) {
    if (page_files::file_list_type(types[i]) || std::string_view(types[i]) == kUriList) {
      return true;
    }
  }
  return false;
}

// The clipboard changed: when WebKit has just put the page's own copy on it (GTK calls this
// from within WebKit's own call, before any other app can read it) and the copy holds a
// list of files, the app offers it without them.
void on_clipboard_changed(GdkClipboard* clipboard, gpointer) {
  guarded("the page's copy", [clipboard] {
    if (!gdk_clipboard_is_local(clipboard)) return;
    GdkContentProvider* content = gdk_clipboard_get_content(clipboard);
    // Setting the content below emits "changed" again. Finding the wrapper already in place ends
    // that second call, which would otherwise wrap without end.
    if (!content || G_TYPE_CHECK_INSTANCE_TYPE(content, zembu_kept_get_type())) return;
    if (!offers_file_list(gdk_clipboard_get_formats(clipboard))) return;
    auto* kept = static_cast<ZembuKept*>(g_object_new(zembu_kept_get_type(), nullptr));
    // The clipboard lets go of WebKit's provider when its content is replaced, so the wrapper
    // needs a reference of its own.
    kept->inner = GDK_CONTENT_PROVIDER(g_object_ref(content));
    gdk_clipboard_set_content(clipboard, GDK_CONTENT_PROVIDER(kept));
    // The clipboard holds its own reference by now; this drops the one from g_object_new.
    g_object_unref(kept);
  });
}

}  // namespace

void add_file_drop(WebKitWebView* view) {
  auto owned = std::make_unique<FileDrop>();
  FileDrop& d = *owned;
  d.view = view;
  // The view owns the record from here on and deletes it when it is finalized. `d` stays valid
  // after release(), and the signal handlers below use its address as their data.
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
  // The view takes ownership of the target, so d.target is a plain pointer that needs no unref.
  gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(d.target));

  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(view), keys);

  // The clipboard belongs to the display and can outlive the view. Connecting through the view as
  // object removes the handler when the view goes.
  g_signal_connect_object(clipboard_of(view), "changed", G_CALLBACK(on_clipboard_changed), view,
                          G_CONNECT_DEFAULT);
}

// A clipboard filled by this process gives false, so the page's own copy is pasted by WebKit. Only
// the offered formats are looked at; nothing is read, so a uri-list counts even if it turns out to
// hold no files.
std::optional<bool> clipboard_offers_files(WebKitWebView* view) {
  GdkClipboard* clipboard = clipboard_of(view);
  if (gdk_clipboard_is_local(clipboard)) return false;
  GdkContentFormats* formats = gdk_clipboard_get_formats(clipboard);
  return gdk_content_formats_contain_mime_type(formats, kGnomeCopied) ||
         gdk_content_formats_contain_mime_type(formats, kUriList) || offers_image(formats);
}

// Takes the first match in the order file-manager list, uri-list, PNG, other image. A clipboard
// that offers both a uri-list and a PNG is therefore read as paths, and the image is ignored.
void read_clipboard_files(WebKitWebView* view, Done done) {
  GdkClipboard* clipboard = clipboard_of(view);
  if (gdk_clipboard_is_local(clipboard)) return done(std::nullopt);
  // `done` moves into the Reading here, so from this point on it has to be called through r->done.
  auto r = std::make_unique<Reading>(Reading{Ref<WebKitWebView>::share(view), std::move(done)});
  GdkContentFormats* formats = gdk_clipboard_get_formats(clipboard);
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
        // Takes back the record released to the call below, so it is freed on every way out of
        // this callback.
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
