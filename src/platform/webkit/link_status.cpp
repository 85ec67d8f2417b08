#include "platform/webkit/link_status.h"

#include "platform/linux/guard.h"
#include "platform/linux/toolkit.h"

namespace zembu::platform::linux_desktop {
namespace {

// How near (in logical pixels) the pointer may come to the label's corner before the label
// moves to the other one.
constexpr double kNear = 48;

}  // namespace

LinkStatus::LinkStatus(WebKitWebView* view, GtkWidget* label) : label_(label) {
  gtk_widget_set_halign(label_, GTK_ALIGN_START);
  gtk_widget_set_valign(label_, GTK_ALIGN_END);
  gtk_widget_set_visible(label_, FALSE);
  connections_.emplace_back(view, "mouse-target-changed", G_CALLBACK(on_target), this);
}

void LinkStatus::on_target(WebKitWebView* view, WebKitHitTestResult* hit, guint, gpointer self) {
  auto& s = *static_cast<LinkStatus*>(self);
  guarded("a link under the pointer", [&] {
    const char* uri = webkit_hit_test_result_context_is_link(hit)
                          ? webkit_hit_test_result_get_link_uri(hit)
                          : nullptr;
    if (!uri || !*uri) {
      gtk_label_set_text(GTK_LABEL(s.label_), "");
      gtk_widget_set_visible(s.label_, FALSE);
      return;
    }
    // The bottom left corner, unless the pointer is there.
    GtkAlign side = GTK_ALIGN_START;
    if (auto pointer = pointer_position(GTK_WIDGET(view))) {
      const window::Size size = laid_out_size(GTK_WIDGET(view));
      if (pointer->y > size.height - kNear && pointer->x < size.width / 2.0) {
        side = GTK_ALIGN_END;
      }
    }
    gtk_widget_set_halign(s.label_, side);
    gtk_label_set_text(GTK_LABEL(s.label_), uri);
    gtk_widget_set_visible(s.label_, TRUE);
  });
}

}  // namespace zembu::platform::linux_desktop
