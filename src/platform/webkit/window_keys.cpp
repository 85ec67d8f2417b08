/*
 * Ties the find bar, the menu actions, the mouse buttons and the closing of a main window to one
 * WindowKeys record stored on the GtkWindow. attach_window_keys makes the record, the caller fills
 * in the find widgets, and start_window_keys then creates the page object and connects the
 * signals. Handlers use k.page without checking it, so none may run before start_window_keys. A
 * close passes through may_close, which lets the window go only once on_view_close has set the
 * closing flag.
 */
#include "platform/webkit/window_keys.h"

#include <memory>
#include <string_view>

#include "platform/linux/guard.h"
#include "platform/linux/shell.h"
#include "platform/linux/toolkit.h"
#include "platform/webkit/page_files.h"
#include "window/commands.h"

namespace zembu::platform::linux_desktop {
namespace {

constexpr const char* kKeysKey = "zembu-window-keys";
constexpr guint kBackButton = 8;
constexpr guint kForwardButton = 9;

// Dereferences without a check, so it may only be given a window that went through
// attach_window_keys.
WindowKeys& keys_of(gpointer window) {
  return *static_cast<WindowKeys*>(g_object_get_data(G_OBJECT(window), kKeysKey));
}

// The next or previous match; with the bar closed (or empty), the bar opens.
void find_again(WindowKeys& k, bool forward) {
  if (!gtk_widget_get_visible(k.find_bar) || entry_text(k.find_entry).empty()) {
    return open_find(k);
  }
  k.page->find_again(forward);
}

// The page has let the window go (no beforeunload handler, or the user chose to leave).
void on_view_close(WebKitWebView*, gpointer data) {
  WindowKeys& k = *static_cast<WindowKeys*>(data);
  // Set before the window is destroyed, so that a close request from here on gets true from
  // may_close instead of asking the page again.
  k.closing = true;
  // The main window is the only one: closing it ends the application.
  quit_app(G_APPLICATION(gtk_window_get_application(k.window)));
  // The window owns the record, so k may be gone after this call.
  destroy_window(k.window);
}

void find(WindowKeys& k) {
  open_find(k);
}
void find_next(WindowKeys& k) {
  find_again(k, true);
}
void find_previous(WindowKeys& k) {
  find_again(k, false);
}
void reload(WindowKeys& k) {
  k.page->reload();
}
void zoom_in(WindowKeys& k) {
  k.page->zoom_in();
}
void zoom_out(WindowKeys& k) {
  k.page->zoom_out();
}
void zoom_reset(WindowKeys& k) {
  k.page->zoom_reset();
}
void back(WindowKeys& k) {
  k.page->back();
}
void forward(WindowKeys& k) {
  k.page->forward();
}
void close(WindowKeys& k) {
  gtk_window_close(k.window);
}
void minimize_window(WindowKeys& k) {
  minimize(k.window);
}
void toggle_fullscreen(WindowKeys& k) {
  // The flag is not flipped here: it follows what the toolkit reports, so a request the window
  // manager ignores does not put it out of step.
  if (k.fullscreen) {
    gtk_window_unfullscreen(k.window);
  } else {
    gtk_window_fullscreen(k.window);
  }
}
void toggle_maximized(WindowKeys& k) {
  if (gtk_window_is_maximized(k.window)) {
    gtk_window_unmaximize(k.window);
  } else {
    gtk_window_maximize(k.window);
  }
}

// The Edit menu's commands reach the focused editable content through WebKit.
template <const char* Command>
void edit(WindowKeys& k) {
  k.page->edit(Command);
}
// Named arrays, because a template argument of type const char* cannot point to a string literal.
constexpr char kUndoCommand[] = WEBKIT_EDITING_COMMAND_UNDO;
constexpr char kRedoCommand[] = WEBKIT_EDITING_COMMAND_REDO;
constexpr char kCutCommand[] = WEBKIT_EDITING_COMMAND_CUT;
constexpr char kCopyCommand[] = WEBKIT_EDITING_COMMAND_COPY;
constexpr char kSelectAllCommand[] = WEBKIT_EDITING_COMMAND_SELECT_ALL;

// Paste gives the page the clipboard's files or image, else WebKit pastes.
void paste_files_or_text(WindowKeys& k) {
  paste(k.view);
}

// Each action gets its own instantiation, so the callback needs only the window as its data and
// looks up the record when it is activated.
template <void (*Act)(WindowKeys&)>
void act(GSimpleAction*, GVariant*, gpointer window) {
  guarded("a menu command", [window] { Act(keys_of(window)); });
}

// `name` must view a null-terminated string: GActionEntry takes a plain char pointer, and the
// length is dropped.
GActionEntry entry(std::string_view name, void (*activate)(GSimpleAction*, GVariant*, gpointer)) {
  return {name.data(), activate, nullptr, nullptr, nullptr, {}};
}

void add_actions(GtkWindow* window) {
  const GActionEntry entries[] = {
      entry(window::kClose, act<close>),
      entry(window::kUndo, act<edit<kUndoCommand>>),
      entry(window::kRedo, act<edit<kRedoCommand>>),
      entry(window::kCut, act<edit<kCutCommand>>),
      entry(window::kCopy, act<edit<kCopyCommand>>),
      entry(window::kPaste, act<paste_files_or_text>),
      entry(window::kSelectAll, act<edit<kSelectAllCommand>>),
      entry(window::kFind, act<find>),
      entry(window::kFindNext, act<find_next>),
      entry(window::kFindPrevious, act<find_previous>),
      entry(window::kReload, act<reload>),
      entry(window::kZoomIn, act<zoom_in>),
      entry(window::kZoomOut, act<zoom_out>),
      entry(window::kZoomReset, act<zoom_reset>),
      entry(window::kBack, act<back>),
      entry(window::kForward, act<forward>),
      entry(window::kFullscreen, act<toggle_fullscreen>),
      entry(window::kMinimize, act<minimize_window>),
      entry(window::kMaximize, act<toggle_maximized>),
  };
  // GLib makes an action from each entry during the call, so the array may be local. The last
  // argument is the window that act receives.
  g_action_map_add_action_entries(G_ACTION_MAP(window), entries, G_N_ELEMENTS(entries), window);
}

}  // namespace

WindowKeys& attach_window_keys(GtkWindow* window, WebKitWebView* view, GtkWidget* bar) {
  auto owned = std::make_unique<WindowKeys>();
  WindowKeys& k = *owned;
  k.window = window;
  k.view = view;
  k.bar = bar;
  // From here the window owns the record, and the destroy function deletes it through a temporary
  // unique_ptr. A second call for the same window would delete the first record and leave
  // references to it dangling.
  g_object_set_data_full(G_OBJECT(window), kKeysKey, owned.release(), [](gpointer p) {
    std::unique_ptr<WindowKeys>(static_cast<WindowKeys*>(p));
  });
  return k;
}

void start_window_keys(WindowKeys& k) {
  // Comes before the connections and actions below, whose handlers dereference k.page. The
  // callback copies the label's pointer, so find_label must be set by now.
  k.page.emplace(k.view, [label = k.find_label](const std::string& count) {
    gtk_label_set_text(GTK_LABEL(label), count.c_str());
  });
  k.connections.emplace_back(k.view, "close", G_CALLBACK(on_view_close), &k);
  k.connections.emplace_back(k.find_entry, "search-changed",
                             G_CALLBACK(+[](GtkWidget* entry, gpointer data) {
                               static_cast<WindowKeys*>(data)->page->find(entry_text(entry));
                             }),
                             &k);
  add_actions(k.window);
}

void open_find(WindowKeys& k) {
  gtk_widget_set_visible(k.find_bar, TRUE);
  gtk_widget_grab_focus(k.find_entry);
  // From 0 to -1 is the whole text, so typing replaces the previous search.
  gtk_editable_select_region(GTK_EDITABLE(k.find_entry), 0, -1);
}

void close_find(WindowKeys& k) {
  // With the bar already hidden, the focus stays where it is.
  if (!gtk_widget_get_visible(k.find_bar)) return;
  k.page->end_find();
  gtk_widget_set_visible(k.find_bar, FALSE);
  gtk_widget_grab_focus(GTK_WIDGET(k.view));
}

bool find_key(WindowKeys& k, guint keyval, bool shift) {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      find_again(k, !shift);
      return true;
    case GDK_KEY_Escape:
      close_find(k);
      return true;
    default:
      return false;
  }
}

// When ask_to_close returns true, the window is closed here by the same steps as on the view's
// close signal; otherwise it stays until that signal comes. Both ways this call returns false, and
// k is not touched after on_view_close, which may have freed it.
bool may_close(WindowKeys& k) {
  if (k.closing) return true;
  guarded("closing the window", [&] {
    if (k.page->ask_to_close()) on_view_close(k.view, &k);
  });
  return false;
}

bool mouse_button(WindowKeys& k, guint button) {
  if (button == kBackButton) {
    k.page->back();
  } else if (button == kForwardButton) {
    k.page->forward();
  } else {
    return false;
  }
  return true;
}

// Asks for a close instead of destroying the window, so the page still has its say; true means
// that a main window was found, not that it has closed. Windows without a record are skipped. The
// loop ends right after the request, since closing can change the list it walks.
bool close_main_window(GApplication* app) {
  for (GList* l = gtk_application_get_windows(GTK_APPLICATION(app)); l; l = l->next) {
    if (g_object_get_data(G_OBJECT(l->data), kKeysKey)) {
      gtk_window_close(GTK_WINDOW(l->data));
      return true;
    }
  }
  return false;
}

}  // namespace zembu::platform::linux_desktop
