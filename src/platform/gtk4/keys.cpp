#include "platform/gtk4/keys.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/gobject.h"
#include "platform/linux/guard.h"
#include "platform/linux/shell.h"
#include "platform/linux/toolkit.h"
#include "platform/webkit/page_keys.h"
#include "window/commands.h"

namespace zembu::platform::linux_gtk {
namespace {

constexpr const char* kKeysKey = "zembu-window-keys";
constexpr guint kBackButton = 8;
constexpr guint kForwardButton = 9;

struct Keys {
  GtkWindow* window = nullptr;  // the window owns this record
  WebKitWebView* view = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* find_bar = nullptr;
  GtkWidget* find_entry = nullptr;
  GtkWidget* find_label = nullptr;
  std::optional<PageKeys> page;
  bool closing = false;  // the page has let the window go
  std::vector<Connection> connections;
};

Keys& keys_of(gpointer window) {
  return *static_cast<Keys*>(g_object_get_data(G_OBJECT(window), kKeysKey));
}

std::string find_text(const Keys& k) {
  const char* text = gtk_editable_get_text(GTK_EDITABLE(k.find_entry));
  return text ? text : "";
}

void open_find(Keys& k) {
  gtk_widget_set_visible(k.find_bar, TRUE);
  gtk_widget_grab_focus(k.find_entry);
  gtk_editable_select_region(GTK_EDITABLE(k.find_entry), 0, -1);
}

void close_find(Keys& k) {
  if (!gtk_widget_get_visible(k.find_bar)) return;
  k.page->end_find();
  gtk_widget_set_visible(k.find_bar, FALSE);
  gtk_widget_grab_focus(GTK_WIDGET(k.view));
}

// The next or previous match; with the bar closed (or empty), the bar opens.
void find_again(Keys& k, bool forward) {
  if (!gtk_widget_get_visible(k.find_bar) || find_text(k).empty()) return open_find(k);
  k.page->find_again(forward);
}

// Enter goes to the next match, Shift+Enter to the previous one, Escape closes the bar.
gboolean on_find_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                     gpointer data) {
  Keys& k = *static_cast<Keys*>(data);
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      find_again(k, (state & GDK_SHIFT_MASK) == 0);
      return TRUE;
    case GDK_KEY_Escape:
      close_find(k);
      return TRUE;
    default:
      return FALSE;
  }
}

// A search bar above the page: the text, its count, previous, next and close.
GtkWidget* find_bar(Keys& k) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_start(row, 6);
  gtk_widget_set_margin_end(row, 6);
  gtk_widget_set_margin_top(row, 4);
  gtk_widget_set_margin_bottom(row, 4);
  k.find_entry = gtk_search_entry_new();
  gtk_widget_set_hexpand(k.find_entry, TRUE);
  k.find_label = gtk_label_new("");
  GtkWidget* previous = gtk_button_new_from_icon_name("go-up-symbolic");
  GtkWidget* next = gtk_button_new_from_icon_name("go-down-symbolic");
  GtkWidget* done = gtk_button_new_from_icon_name("window-close-symbolic");
  gtk_widget_set_tooltip_text(previous, "Previous match");
  gtk_widget_set_tooltip_text(next, "Next match");
  gtk_widget_set_tooltip_text(done, "Close the find bar");
  gtk_actionable_set_action_name(GTK_ACTIONABLE(previous), "win.find-previous");
  gtk_actionable_set_action_name(GTK_ACTIONABLE(next), "win.find-next");
  for (GtkWidget* child : {k.find_entry, k.find_label, previous, next, done}) {
    gtk_box_append(GTK_BOX(row), child);
  }
  g_signal_connect_swapped(done, "clicked", G_CALLBACK(+[](Keys* keys) { close_find(*keys); }), &k);
  g_signal_connect_swapped(k.find_entry, "search-changed",
                           G_CALLBACK(+[](Keys* keys) { keys->page->find(find_text(*keys)); }), &k);
  // Before the entry's own Enter and Escape.
  GtkEventController* key = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(key, GTK_PHASE_CAPTURE);
  g_signal_connect(key, "key-pressed", G_CALLBACK(on_find_key), &k);
  gtk_widget_add_controller(k.find_entry, key);
  gtk_widget_set_visible(row, FALSE);
  return row;
}

// The page has let the window go (no beforeunload handler, or the user chose to leave).
void on_view_close(WebKitWebView*, gpointer data) {
  Keys& k = *static_cast<Keys*>(data);
  k.closing = true;
  // The main window is the only one: closing it ends the application.
  quit_app(G_APPLICATION(gtk_window_get_application(k.window)));
  gtk_window_destroy(k.window);
}

// The close button, Close Window and Quit: the page has its say first.
gboolean on_close_request(GtkWindow*, gpointer data) {
  Keys& k = *static_cast<Keys*>(data);
  if (k.closing) return FALSE;
  guarded("closing the window", [&] {
    if (k.page->ask_to_close()) on_view_close(k.view, &k);
  });
  return TRUE;
}

// Full screen, by F11, the menu or the page: the menu bar goes while it lasts.
void on_fullscreened(GObject* window, GParamSpec*, gpointer data) {
  Keys& k = *static_cast<Keys*>(data);
  gtk_widget_set_visible(k.bar, !gtk_window_is_fullscreen(GTK_WINDOW(window)));
}

// The mouse's back and forward buttons, before the page sees them.
void on_mouse_button(GtkGestureClick* gesture, int, double, double, gpointer data) {
  Keys& k = *static_cast<Keys*>(data);
  const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  if (button == kBackButton) {
    k.page->back();
  } else if (button == kForwardButton) {
    k.page->forward();
  } else {
    return;
  }
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

void find(Keys& k) {
  open_find(k);
}
void find_next(Keys& k) {
  find_again(k, true);
}
void find_previous(Keys& k) {
  find_again(k, false);
}
void reload(Keys& k) {
  k.page->reload();
}
void zoom_in(Keys& k) {
  k.page->zoom_in();
}
void zoom_out(Keys& k) {
  k.page->zoom_out();
}
void zoom_reset(Keys& k) {
  k.page->zoom_reset();
}
void back(Keys& k) {
  k.page->back();
}
void forward(Keys& k) {
  k.page->forward();
}
void close(Keys& k) {
  gtk_window_close(k.window);
}
void minimize(Keys& k) {
  gtk_window_minimize(k.window);
}
void toggle_fullscreen(Keys& k) {
  if (gtk_window_is_fullscreen(k.window)) {
    gtk_window_unfullscreen(k.window);
  } else {
    gtk_window_fullscreen(k.window);
  }
}
void toggle_maximized(Keys& k) {
  if (gtk_window_is_maximized(k.window)) {
    gtk_window_unmaximize(k.window);
  } else {
    gtk_window_maximize(k.window);
  }
}

// The Edit menu's commands reach the focused editable content through WebKit.
template <const char* Command>
void edit(Keys& k) {
  k.page->edit(Command);
}
constexpr char kUndoCommand[] = WEBKIT_EDITING_COMMAND_UNDO;
constexpr char kRedoCommand[] = WEBKIT_EDITING_COMMAND_REDO;
constexpr char kCutCommand[] = WEBKIT_EDITING_COMMAND_CUT;
constexpr char kCopyCommand[] = WEBKIT_EDITING_COMMAND_COPY;
constexpr char kPasteCommand[] = WEBKIT_EDITING_COMMAND_PASTE;
constexpr char kSelectAllCommand[] = WEBKIT_EDITING_COMMAND_SELECT_ALL;

template <void (*Act)(Keys&)>
void act(GSimpleAction*, GVariant*, gpointer window) {
  guarded("a menu command", [window] { Act(keys_of(window)); });
}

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
      entry(window::kPaste, act<edit<kPasteCommand>>),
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
      entry(window::kMinimize, act<minimize>),
      entry(window::kMaximize, act<toggle_maximized>),
  };
  g_action_map_add_action_entries(G_ACTION_MAP(window), entries, G_N_ELEMENTS(entries), window);
}

}  // namespace

void add_window_keys(GtkWindow* window, WebKitWebView* view, GtkBox* box, GtkWidget* bar) {
  auto owned = std::make_unique<Keys>();
  Keys& k = *owned;
  k.window = window;
  k.view = view;
  k.bar = bar;
  k.find_bar = find_bar(k);
  k.page.emplace(view, [label = k.find_label](const std::string& count) {
    gtk_label_set_text(GTK_LABEL(label), count.c_str());
  });
  gtk_box_insert_child_after(box, k.find_bar, bar);
  k.connections.emplace_back(view, "close", G_CALLBACK(on_view_close), &k);
  k.connections.emplace_back(window, "close-request", G_CALLBACK(on_close_request), &k);
  k.connections.emplace_back(window, "notify::fullscreened", G_CALLBACK(on_fullscreened), &k);
  GtkGesture* buttons = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(buttons), 0);  // every button
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(buttons), GTK_PHASE_CAPTURE);
  g_signal_connect(buttons, "pressed", G_CALLBACK(on_mouse_button), &k);
  gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(buttons));
  g_object_set_data_full(G_OBJECT(window), kKeysKey, owned.release(),
                         [](gpointer p) { std::unique_ptr<Keys>(static_cast<Keys*>(p)); });
  add_actions(window);
}

bool close_main_window(GApplication* app) {
  for (GList* l = gtk_application_get_windows(GTK_APPLICATION(app)); l; l = l->next) {
    if (g_object_get_data(G_OBJECT(l->data), kKeysKey)) {
      gtk_window_close(GTK_WINDOW(l->data));
      return true;
    }
  }
  return false;
}

}  // namespace zembu::platform::linux_gtk
