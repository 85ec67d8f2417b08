#include "platform/webkit/script_dialogs.h"

#include <string_view>

#include "navigation/policy.h"
#include "platform/linux/guard.h"
#include "platform/linux/toolkit.h"

namespace zembu::platform::linux_desktop {
namespace {

// WebKit's dialog over the page: a child of the view, whose first label is the title and
// the second the message.
constexpr std::string_view kDialogType = "WebKitScriptDialogImpl";

void labels_of(GtkWidget* widget, std::vector<GtkLabel*>& labels) {
  for (GtkWidget* child : child_widgets(widget)) {
    if (GTK_IS_LABEL(child)) {
      labels.push_back(GTK_LABEL(child));
    } else {
      labels_of(child, labels);
    }
  }
}

GtkWidget* shown_dialog(WebKitWebView* view) {
  GtkWidget* found = nullptr;
  for (GtkWidget* child : child_widgets(GTK_WIDGET(view))) {
    if (G_OBJECT_TYPE_NAME(child) == kDialogType) found = child;
  }
  return found;
}

// The "leave page?" dialog has WebKit's question as its title and the page's text (which
// pages no longer set) as its message: the question becomes the message.
void retitle(GtkWidget* dialog, const std::string& title, bool leave_page) {
  std::vector<GtkLabel*> labels;
  labels_of(dialog, labels);
  if (labels.size() < 2) return;
  const std::string question = gtk_label_get_text(labels[0]);
  gtk_label_set_text(labels[0], title.c_str());
  const char* message = gtk_label_get_text(labels[1]);
  if (leave_page && (!message || !*message)) gtk_label_set_text(labels[1], question.c_str());
}

}  // namespace

ScriptDialogs::ScriptDialogs(WebKitWebView* view) {
  connections_.emplace_back(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
  connections_.emplace_back(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

// WebKit's own handler builds the dialog, which is then retitled; a dialog it does not
// build as expected keeps its own title.
gboolean ScriptDialogs::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog,
                                         gpointer self) {
  auto& d = *static_cast<ScriptDialogs*>(self);
  auto* webkit = WEBKIT_WEB_VIEW_CLASS(g_type_class_peek(WEBKIT_TYPE_WEB_VIEW));
  if (!webkit || !webkit->script_dialog || !webkit->script_dialog(view, dialog)) return FALSE;
  guarded("a page's dialog", [&] {
    GtkWidget* shown = shown_dialog(view);
    if (!shown) return;
    std::string from = d.committed_;
    const char* uri = webkit_web_view_get_uri(view);
    if (from.empty() && uri) from = uri;
    retitle(
        shown, policy::dialog_title(from),
        webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM);
  });
  return TRUE;
}

void ScriptDialogs::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  static_cast<ScriptDialogs*>(self)->committed_ = uri ? uri : "";
}

}  // namespace zembu::platform::linux_desktop
