#include "platform/webkit/main_window.h"

#include "platform/linux/gpu.h"
#include "platform/linux/identity.h"
#include "platform/linux/toolkit.h"
#include "platform/webkit/compositing.h"
#include "platform/webkit/page_files.h"

namespace zembu::platform::linux_desktop {
namespace {

constexpr const char* kRecordKey = "zembu-main-window";

// What every page of the window may do, beyond WebKit's defaults.
Ref<WebKitSettings> view_settings() {
  auto settings = Ref<WebKitSettings>::take(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  // A scripted window.open outside a user gesture reaches the new-window hook (and so the
  // browser) instead of being dropped by WebKit.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  return settings;
}

}  // namespace

std::unique_ptr<MainWindow> start_main_window(const WindowSpec& spec) {
  auto w = std::make_unique<MainWindow>(spec);
  limit_network_memory();
  WebView made = new_web_view(identity().identifier, view_settings().get(), w->page.manager());
  w->view = made.view;
  w->website_data = std::move(made.website_data);
  choose_compositing(w->view, has_gpu());
  w->handlers = std::make_unique<ViewHandlers>(w->view, w->website_data.get(), w->hooks);
  w->recovery = std::make_unique<PageRecovery>(w->view, spec.url, spec.origin);
  w->dialogs = std::make_unique<ScriptDialogs>(w->view);
  start_page_files(w->view, spec.origin, w->hooks.refused);
  webkit_web_view_load_uri(w->view, spec.url.c_str());
  return w;
}

void keep_main_window(GtkWindow* window, std::unique_ptr<MainWindow> record) {
  g_object_set_data_full(G_OBJECT(window), kRecordKey, record.release(), [](gpointer p) {
    std::unique_ptr<MainWindow>(static_cast<MainWindow*>(p));
  });
}

}  // namespace zembu::platform::linux_desktop
