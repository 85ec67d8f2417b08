// Native notifications: show one with a title and a body, and hear the user's clicks on
// them. The Linux backend speaks to the session's notification server over D-Bus without
// waiting for it. Call on the main thread; the listener and failures are called there too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zembu::platform {

// The action of a click on the notification itself.
inline constexpr std::string_view kClickAction = "default";

// What a click on a notification does: the servers that name the click show `label`, and
// `saved` comes back to the listener with the click.
struct Click {
  std::string label;
  std::string saved;
};

struct Notification {
  std::string title;
  std::string body;            // when the server delivers clicks, or there is no click
  std::string plain_body;      // when it cannot (empty: `body` all the same)
  std::optional<Click> click;  // none: a click only dismisses it
};

// An action the user took on a shown notification.
struct NotificationAction {
  std::string action;
  std::string saved;  // as the notification's click carried it
};

using NotificationListener = std::function<void(const NotificationAction&)>;

// Sets the one listener that hears the actions on every notification.
void listen(NotificationListener listener);

// Called when a notification could not be shown; the error's message says why.
using Failed = std::function<void(const Error&)>;

// Asks the server to show the notification and returns at once; `failed` hears a failure
// later. A shown notification stays answerable until the server closes it.
void notify(const Notification& notification, Failed failed);

}  // namespace zembu::platform
