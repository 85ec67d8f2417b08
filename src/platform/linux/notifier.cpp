// Native notifications over D-Bus (org.freedesktop.Notifications) through GDBus, without
// ever waiting for the server on the main loop: the capabilities and every Notify call are
// asynchronous, so a server that hangs cannot freeze the window.
#include "platform/notifier.h"

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/gobject.h"
#include "platform/linux/guard.h"
#include "platform/linux/identity.h"

namespace zembu::platform {
namespace {

using linux_desktop::guarded;
using linux_desktop::OwnedError;
using linux_desktop::OwnedVariant;
using linux_desktop::Ref;

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kNotify = "Notify";
constexpr const char* kGetCapabilities = "GetCapabilities";
constexpr const char* kActionInvoked = "ActionInvoked";
constexpr const char* kClosed = "NotificationClosed";
constexpr const char* kActionsCapability = "actions";
constexpr const char* kDesktopEntryHint = "desktop-entry";
constexpr int kDefaultExpiry = -1;
constexpr int kCallTimeoutMs = -1;  // D-Bus's default (25 s); the loop never waits for it

constexpr std::string_view kNoBus = "there is no session bus";

// A notification shown and not yet closed: the server that showed it (its unique name on
// the bus, the only sender whose signals about it count) and what its click carries.
struct Shown {
  std::string server;
  std::string saved;
};

// The listener, the bus and its signal subscriptions, the server's capabilities once known,
// and the notifications shown and not yet closed, by id.
struct Notifier {
  NotificationListener listener;
  Ref<GDBusConnection> bus;
  std::optional<bool> actions;  // whether the server delivers clicks
  std::map<guint32, Shown> shown;
};

Notifier& notifier() {
  static Notifier state;
  return state;
}

std::string message_of(GError* error) {
  g_dbus_error_strip_remote_error(error);  // the server's own words, without the D-Bus name
  return error->message;
}

// A signal about notification `id` counts only when it comes from the server that showed
// it: any other connection on the session bus can send the same signal.
std::map<guint32, Shown>::iterator from_its_server(guint32 id, const char* sender) {
  auto& shown = notifier().shown;
  auto found = shown.find(id);
  if (found == shown.end() || !sender || found->second.server != sender) return shown.end();
  return found;
}

void on_signal(GDBusConnection*, const char* sender, const char*, const char*, const char* signal,
               GVariant* parameters, gpointer) {
  guarded("a notification", [&] {
    auto& state = notifier();
    if (g_strcmp0(signal, kActionInvoked) == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const char* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      auto found = from_its_server(id, sender);
      if (found != state.shown.end() && state.listener) {
        state.listener(NotificationAction{action ? action : "", found->second.saved});
      }
    } else if (g_strcmp0(signal, kClosed) == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0;
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      auto found = from_its_server(id, sender);
      if (found != state.shown.end()) state.shown.erase(found);
    }
  });
}

// The session bus, with the server's signals heard; none when there is no bus.
GDBusConnection* bus() {
  auto& state = notifier();
  if (state.bus) return state.bus.get();
  state.bus = Ref<GDBusConnection>::take(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!state.bus) return nullptr;
  for (const char* signal : {kActionInvoked, kClosed}) {
    g_dbus_connection_signal_subscribe(state.bus.get(), nullptr, kInterface, signal, kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, nullptr, nullptr);
  }
  return state.bus.get();
}

// One notification on its way: what to show and where a failure is told.
struct Pending {
  Notification content;
  Failed failed;
};

void fail(const Pending& pending, const std::string& message) {
  if (pending.failed) pending.failed(Error{message});
}

// What a finished call to the server gave: its reply, or the error's message.
struct Reply {
  OwnedVariant value;
  std::string error;
};

Reply finish_call(GObject* source, GAsyncResult* result) {
  GError* raw = nullptr;
  Reply reply;
  reply.value.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  OwnedError error(raw);
  if (!reply.value) reply.error = message_of(error.get());
  return reply;
}

// The answer to Notify, read from the reply message itself: its sender is the unique name
// of the server that showed the notification.
void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* raw = nullptr;
  const auto reply = Ref<GDBusMessage>::take(
      g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &raw));
  if (reply && g_dbus_message_to_gerror(reply.get(), &raw)) {
    OwnedError error(raw);
    return guarded("a notification", [&] { fail(*pending, message_of(error.get())); });
  }
  OwnedError error(raw);
  guarded("a notification", [&] {
    if (!reply) return fail(*pending, message_of(error.get()));
    GVariant* body = g_dbus_message_get_body(reply.get());
    const char* sender = g_dbus_message_get_sender(reply.get());
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")) || !sender) return;
    guint32 id = 0;
    g_variant_get(body, "(u)", &id);
    if (pending->content.click) notifier().shown[id] = Shown{sender, pending->content.click->saved};
  });
}

void show(std::unique_ptr<Pending> pending) {
  const Notification& content = pending->content;
  const bool clickable = content.click && notifier().actions.value_or(false);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (clickable) {
    g_variant_builder_add(&actions, "s", std::string(kClickAction).c_str());
    g_variant_builder_add(&actions, "s", content.click->label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", kDesktopEntryHint,
                        g_variant_new_string(linux_desktop::identity().identifier.c_str()));
  const std::string& body =
      clickable || content.plain_body.empty() ? content.body : content.plain_body;
  const char* app = g_get_application_name();
  GVariant* parameters =
      g_variant_new("(susssasa{sv}i)", app ? app : "", 0u, "", content.title.c_str(), body.c_str(),
                    &actions, &hints, kDefaultExpiry);
  const auto message =
      Ref<GDBusMessage>::take(g_dbus_message_new_method_call(kName, kPath, kInterface, kNotify));
  g_dbus_message_set_body(message.get(), parameters);
  g_dbus_connection_send_message_with_reply(notifier().bus.get(), message.get(),
                                            G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                            nullptr, on_shown, pending.release());
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  Reply reply = finish_call(source, result);
  guarded("a notification", [&] {
    if (!reply.value) return fail(*pending, reply.error);
    g_autofree const char** caps = nullptr;
    g_variant_get(reply.value.get(), "(^a&s)", &caps);
    bool actions = false;
    for (const char** cap = caps; cap && *cap; ++cap) {
      if (g_strcmp0(*cap, kActionsCapability) == 0) actions = true;
    }
    notifier().actions = actions;
    show(std::move(pending));
  });
}

}  // namespace

void listen(NotificationListener listener) {
  notifier().listener = std::move(listener);
}

void notify(const Notification& content, Failed failed) {
  auto pending = std::make_unique<Pending>(Pending{content, std::move(failed)});
  GDBusConnection* connection = bus();
  if (!connection) return fail(*pending, std::string(kNoBus));
  if (notifier().actions) return show(std::move(pending));
  g_dbus_connection_call(connection, kName, kPath, kInterface, kGetCapabilities, nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                         on_capabilities, pending.release());
}

}  // namespace zembu::platform
