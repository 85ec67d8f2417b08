#include "platform/gtk4/keys.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/webkit/window_keys.h"
#include "window/commands.h"

namespace zembu::platform::linux_desktop {
namespace {

gboolean on_find_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                     gpointer data) {
  return find_key(*static_cast<WindowKeys*>(data), keyval, (state & GDK_SHIFT_MASK) != 0);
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
  g_signal_connect_swapped(done, "clicked",
                           G_CALLBACK(+[](WindowKeys* keys) { close_find(*keys); }), &k);
  // Before the entry's own Enter and Escape.
  GtkEventController* key = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(key, GTK_PHASE_CAPTURE);
  g_signal_connect(key, "key-pressed", G_CALLBACK(on_find_key), &k);
  gtk_widget_add_controller(k.find_entry, key);
  // The search entry keeps Ctrl+G and Ctrl+Shift+G for itself, before the window's shortcuts.
  g_signal_connect(k.find_entry, "next-match", G_CALLBACK(+[](GtkWidget* entry, gpointer) {
                     gtk_widget_activate_action(entry, "win.find-next", nullptr);
                   }),
                   nullptr);
  g_signal_connect(k.find_entry, "previous-match", G_CALLBACK(+[](GtkWidget* entry, gpointer) {
                     gtk_widget_activate_action(entry, "win.find-previous", nullptr);
                   }),
                   nullptr);
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_widget_add_css_class(frame, "background");
  gtk_widget_set_halign(frame, GTK_ALIGN_END);
  gtk_widget_set_valign(frame, GTK_ALIGN_START);
  gtk_widget_set_margin_end(frame, 12);
  gtk_frame_set_child(GTK_FRAME(frame), row);
  gtk_widget_set_visible(frame, FALSE);  // hidden until Find
  return frame;
}

gboolean on_close_request(GtkWindow*, gpointer data) {
  return may_close(*static_cast<WindowKeys*>(data)) ? FALSE : TRUE;
}

// Full screen, by F11, the menu or the page: the menu bar goes while it lasts.
void on_fullscreened(GObject* window, GParamSpec*, gpointer data) {
  WindowKeys& k = *static_cast<WindowKeys*>(data);
  k.fullscreen = gtk_window_is_fullscreen(GTK_WINDOW(window)) != FALSE;
  gtk_widget_set_visible(k.bar, !k.fullscreen);
}

// The mouse's back and forward buttons, before the page sees them.
void on_mouse_button(GtkGestureClick* gesture, int, double, double, gpointer data) {
  const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  if (mouse_button(*static_cast<WindowKeys*>(data), button)) {
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  }
}

// The window's keys that go to the page first. WebKit takes every key pressed in the page and
// puts back those the page did not cancel; these shortcuts, on the window after the page in
// the event's way up, see only those. The keys the window keeps are application
// accelerators, which run before the page (gtk4/app.cpp).
void add_page_first_keys(GtkWindow* window) {
  GtkEventController* shortcuts = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(shortcuts, GTK_PHASE_BUBBLE);
  for (const window::Accelerators& a : window::accelerators()) {
    if (!a.page_first) continue;
    const std::string action(a.action);
    for (std::string_view keys : a.keys) {
      GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(std::string(keys).c_str());
      gtk_shortcut_controller_add_shortcut(
          GTK_SHORTCUT_CONTROLLER(shortcuts),
          gtk_shortcut_new(trigger, gtk_named_action_new(action.c_str())));
    }
  }
  gtk_widget_add_controller(GTK_WIDGET(window), shortcuts);
}

}  // namespace

std::string entry_text(GtkWidget* entry) {
  const char* text = gtk_editable_get_text(GTK_EDITABLE(entry));
  return text ? text : "";
}

void destroy_window(GtkWindow* window) {
  gtk_window_destroy(window);
}

std::vector<GtkWidget*> child_widgets(GtkWidget* widget) {
  std::vector<GtkWidget*> children;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    children.push_back(child);
  }
  return children;
}

void minimize(GtkWindow* window) {
  gtk_window_minimize(window);
}

void add_window_keys(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay, GtkWidget* bar) {
  WindowKeys& k = attach_window_keys(window, view, bar);
  k.find_bar = find_bar(k);
  gtk_overlay_add_overlay(overlay, k.find_bar);
  k.connections.emplace_back(window, "close-request", G_CALLBACK(on_close_request), &k);
  k.connections.emplace_back(window, "notify::fullscreened", G_CALLBACK(on_fullscreened), &k);
  add_page_first_keys(window);
  GtkGesture* buttons = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(buttons), 0);  // every button
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(buttons), GTK_PHASE_CAPTURE);
  g_signal_connect(buttons, "pressed", G_CALLBACK(on_mouse_button), &k);
  gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(buttons));
  start_window_keys(k);
}

}  // namespace zembu::platform::linux_desktop
