#include "platform/gtk3/keys.h"

#include <string>
#include <vector>

#include "platform/webkit/window_keys.h"
#include "window/commands.h"

namespace zembu::platform::linux_desktop {
namespace {

gboolean on_find_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  return find_key(*static_cast<WindowKeys*>(data), event->keyval,
                  (event->state & GDK_SHIFT_MASK) != 0);
}

// A search bar over the page: the text, its count, previous, next and close, on the window's
// background in a frame.
GtkWidget* find_bar(WindowKeys& k) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_start(row, 6);
  gtk_widget_set_margin_end(row, 6);
  gtk_widget_set_margin_top(row, 4);
  gtk_widget_set_margin_bottom(row, 4);
  k.find_entry = gtk_search_entry_new();
  gtk_widget_set_hexpand(k.find_entry, TRUE);
  k.find_label = gtk_label_new("");
  GtkWidget* previous = gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON);
  GtkWidget* next = gtk_button_new_from_icon_name("go-down-symbolic", GTK_ICON_SIZE_BUTTON);
  GtkWidget* done = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(previous, "Previous match");
  gtk_widget_set_tooltip_text(next, "Next match");
  gtk_widget_set_tooltip_text(done, "Close the find bar");
  gtk_actionable_set_action_name(GTK_ACTIONABLE(previous), "win.find-previous");
  gtk_actionable_set_action_name(GTK_ACTIONABLE(next), "win.find-next");
  for (GtkWidget* child : {k.find_entry, k.find_label, previous, next, done}) {
    gtk_box_pack_start(GTK_BOX(row), child, child == k.find_entry, child == k.find_entry, 0);
  }
  g_signal_connect_swapped(done, "clicked",
                           G_CALLBACK(+[](WindowKeys* keys) { close_find(*keys); }), &k);
  // Before the entry's own Enter and Escape.
  g_signal_connect(k.find_entry, "key-press-event", G_CALLBACK(on_find_key), &k);
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(frame), "background");
  gtk_widget_set_halign(frame, GTK_ALIGN_END);
  gtk_widget_set_valign(frame, GTK_ALIGN_START);
  gtk_widget_set_margin_end(frame, 12);
  gtk_container_add(GTK_CONTAINER(frame), row);
  gtk_widget_show_all(frame);
  gtk_widget_set_no_show_all(frame, TRUE);  // hidden until Find
  gtk_widget_hide(frame);
  return frame;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return may_close(*static_cast<WindowKeys*>(data)) ? FALSE : TRUE;
}

// Full screen, by F11, the menu or the page: the menu bar goes while it lasts.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  WindowKeys& k = *static_cast<WindowKeys*>(data);
  k.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  gtk_widget_set_visible(k.bar, !k.fullscreen);
  return FALSE;
}

// The mouse's back and forward buttons, before the page sees them.
gboolean on_mouse_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  return mouse_button(*static_cast<WindowKeys*>(data), event->button) ? TRUE : FALSE;
}

// The keys the window keeps from the page, as browsers do: those of the table, and F10, which
// opens the menu bar. Parsed once, on the first key.
struct KeptKey {
  guint key;
  guint mods;
};

const std::vector<KeptKey>& kept_keys() {
  static const std::vector<KeptKey> kept = [] {
    std::vector<KeptKey> keys{{GDK_KEY_F10, 0}};
    for (const window::Shortcut& s : window::shortcuts()) {
      if (s.first != window::Taker::window) continue;
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(std::string(s.keys).c_str(), &key, &mods);
      keys.push_back({key, static_cast<guint>(mods)});
    }
    return keys;
  }();
  return kept;
}

bool window_keeps(const GdkEventKey* event) {
  const guint key = gdk_keyval_to_lower(event->keyval);
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  for (const KeptKey& kept : kept_keys()) {
    if (key == kept.key && mods == kept.mods) return true;
  }
  return false;
}

// A key pressed in the page goes to the page before the window's shortcuts and mnemonics
// (GTK's own order is the other way round). WebKit takes every key and hands back, through
// the event loop, those the page did not cancel: the web view then lets it pass, and the
// window runs its shortcut, mnemonic or key binding. Returning true always keeps GTK from
// giving the page the same key twice.
gboolean on_window_key(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  WindowKeys& k = *static_cast<WindowKeys*>(data);
  GtkWindow* window = GTK_WINDOW(widget);
  GtkWidget* focus = gtk_window_get_focus(window);
  GtkWidget* view = GTK_WIDGET(k.view);
  if (!focus || (focus != view && !gtk_widget_is_ancestor(focus, view))) return FALSE;
  if (window_keeps(event)) return FALSE;
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  if (!gtk_window_activate_key(window, event)) gtk_bindings_activate_event(G_OBJECT(window), event);
  return TRUE;
}

}  // namespace

std::string entry_text(GtkWidget* entry) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
  return text ? text : "";
}

void destroy_window(GtkWindow* window) {
  gtk_widget_destroy(GTK_WIDGET(window));
}

std::vector<GtkWidget*> child_widgets(GtkWidget* widget) {
  std::vector<GtkWidget*> children;
  if (!GTK_IS_CONTAINER(widget)) return children;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        static_cast<std::vector<GtkWidget*>*>(data)->push_back(child);
      },
      &children);
  return children;
}

void minimize(GtkWindow* window) {
  gtk_window_iconify(window);
}

void add_window_keys(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay, GtkWidget* bar) {
  WindowKeys& k = attach_window_keys(window, view, bar);
  k.find_bar = find_bar(k);
  gtk_overlay_add_overlay(overlay, k.find_bar);
  k.connections.emplace_back(view, "button-press-event", G_CALLBACK(on_mouse_button), &k);
  k.connections.emplace_back(window, "delete-event", G_CALLBACK(on_delete), &k);
  k.connections.emplace_back(window, "key-press-event", G_CALLBACK(on_window_key), &k);
  k.connections.emplace_back(window, "window-state-event", G_CALLBACK(on_window_state), &k);
  start_window_keys(k);
}

}  // namespace zembu::platform::linux_desktop
