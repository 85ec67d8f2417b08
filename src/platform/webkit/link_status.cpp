#include "platform/webkit/link_status.h"

#include "platform/linux/guard.h"
#include "window/status.h"

namespace zembu::platform::linux_desktop {

LinkStatus::LinkStatus(WebKitWebView* view, PageEnvironment& page, GtkWidget* label)
    : view_(view), page_(page), label_(label) {
  gtk_widget_set_halign(label_, GTK_ALIGN_START);
  gtk_widget_set_valign(label_, GTK_ALIGN_END);
  gtk_widget_set_visible(label_, FALSE);
  connections_.emplace_back(view, "mouse-target-changed", G_CALLBACK(on_target), this);
  connections_.emplace_back(view, "load-changed", G_CALLBACK(on_load), this);
  page_.on_focused_link([this](std::optional<std::string> address) {
    focused_ = address.value_or("");
    show(pointer_position(GTK_WIDGET(view_)));
  });
  // The label moves as the pointer comes near it, and the link under the pointer goes
  // when the pointer leaves the page.
  pointer_.moved = [this](std::optional<Point> where) {
    guarded("the pointer over the page", [&] {
      if (!where) pointed_.clear();
      show(where);
    });
  };
  watch_pointer(GTK_WIDGET(view_), pointer_);
}

LinkStatus::~LinkStatus() {
  page_.on_focused_link({});
}

void LinkStatus::on_target(WebKitWebView* view, WebKitHitTestResult* hit, guint, gpointer self) {
  auto& s = *static_cast<LinkStatus*>(self);
  guarded("a link under the pointer", [&] {
    const char* uri = webkit_hit_test_result_context_is_link(hit)
                          ? webkit_hit_test_result_get_link_uri(hit)
                          : nullptr;
    s.pointed_ = uri ? uri : "";
    s.show(pointer_position(GTK_WIDGET(view)));
  });
}

// A new page has no focused link yet.
void LinkStatus::on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& s = *static_cast<LinkStatus*>(self);
  guarded("a new page", [&] {
    s.focused_.clear();
    s.show(pointer_position(GTK_WIDGET(view)));
  });
}

void LinkStatus::show(std::optional<Point> pointer) {
  const std::string& address = pointed_.empty() ? focused_ : pointed_;
  if (address.empty()) {
    // Emptied too: a screen reader reads a hidden label as well.
    if (!shown_.empty()) gtk_label_set_text(GTK_LABEL(label_), "");
    shown_.clear();
    gtk_widget_set_visible(label_, FALSE);
    return;
  }
  if (address != shown_) {
    // Measured once for each address, shown: a hidden widget measures nothing.
    gtk_label_set_text(GTK_LABEL(label_), address.c_str());
    shown_ = address;
    gtk_widget_set_visible(label_, TRUE);
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(label_, nullptr, &natural);
    size_ = {natural.width, natural.height};
  }
  std::optional<window::Point> where;
  if (pointer) where = window::Point{pointer->x, pointer->y};
  GtkAlign side = GTK_ALIGN_START;
  switch (window::status_corner(laid_out_size(GTK_WIDGET(view_)), size_, where)) {
    case window::Corner::kLeft:
      break;
    case window::Corner::kRight:
      side = GTK_ALIGN_END;
      break;
    case window::Corner::kNone:
      gtk_widget_set_visible(label_, FALSE);
      return;
  }
  if (gtk_widget_get_halign(label_) != side) {
    gtk_widget_set_halign(label_, side);
    // The overlay places its children: GTK 3 lays out only the label again otherwise.
    gtk_widget_queue_resize(label_);
  }
  gtk_widget_set_visible(label_, TRUE);
}

}  // namespace zembu::platform::linux_desktop
