// Native notifications: show one with a title and a body, and hear the user's clicks on
// them. The Linux backend speaks to the session's notification server through libnotify.
// Call on the main thread; the listener is called there too.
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
  std::string body;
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

// Shows the notification at once; the error's message says why it could not be shown. It
// stays answerable until the server closes it.
Result<void> notify(const Notification& notification);

}  // namespace zembu::platform
