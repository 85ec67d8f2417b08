#include "platform/notifier.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <map>
#include <vector>

#include "platform/linux/gobject.h"

namespace zembu::platform {
namespace {

using linux_gtk::Ref;

constexpr std::string_view kCouldNotStart = "the notification library could not start";
constexpr std::string_view kNotShown = "the notification server did not show it";

struct Shown {
  Ref<NotifyNotification> notification;
  std::string saved;
};

// The listener and every notification shown and not yet closed: a notification that is let
// go no longer hears its server, so each is held until its server closes it.
struct Notifier {
  NotificationListener listener;
  std::map<NotifyNotification*, Shown> shown;
  std::vector<Ref<NotifyNotification>> closing;  // dropped once their "closed" is over
};

Notifier& notifier() {
  static Notifier state;
  return state;
}

void on_action(NotifyNotification* notification, char* action, gpointer) {
  auto& state = notifier();
  auto found = state.shown.find(notification);
  if (found == state.shown.end() || !state.listener) return;
  state.listener(NotificationAction{action ? action : "", found->second.saved});
}

void on_closed(NotifyNotification* notification, gpointer) {
  auto& state = notifier();
  auto found = state.shown.find(notification);
  if (found == state.shown.end()) return;
  state.closing.push_back(std::move(found->second.notification));
  state.shown.erase(found);
  if (state.closing.size() == 1) {
    g_idle_add_once([](gpointer) { notifier().closing.clear(); }, nullptr);
  }
}

bool started() {
  if (notify_is_initted()) return true;
  const char* app = g_get_application_name();
  return notify_init(app ? app : "");
}

}  // namespace

void listen(NotificationListener listener) {
  notifier().listener = std::move(listener);
}

Result<void> notify(const Notification& content) {
  if (!started()) return Error{std::string(kCouldNotStart)};
  auto notification = Ref<NotifyNotification>::take(
      notify_notification_new(content.title.c_str(), content.body.c_str(), nullptr));
  std::string saved;
  if (content.click) {
    notify_notification_add_action(notification.get(), std::string(kClickAction).c_str(),
                                   content.click->label.c_str(), on_action, nullptr, nullptr);
    saved = content.click->saved;
  }
  // The handler goes with the notification, which only this module holds.
  g_signal_connect(notification.get(), "closed", G_CALLBACK(on_closed), nullptr);

  g_autoptr(GError) error = nullptr;
  if (!notify_notification_show(notification.get(), &error)) {
    if (!error) return Error{std::string(kNotShown)};
    g_dbus_error_strip_remote_error(error);  // the server's own words, without the D-Bus name
    return Error{error->message};
  }
  auto* key = notification.get();
  notifier().shown.insert_or_assign(key, Shown{std::move(notification), std::move(saved)});
  return {};
}

}  // namespace zembu::platform
