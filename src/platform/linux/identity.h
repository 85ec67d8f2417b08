// The running application's identity, as the backend's services need it: the name About
// shows, the version, and the application id that windows, icons and notifications go by.
#pragma once

#include <string>

namespace zembu::platform::linux_desktop {

struct Identity {
  std::string name;
  std::string version;
  std::string identifier;
};

// The identity run_app set before the setup step. Main thread, or after the setup step.
const Identity& identity();
void set_identity(Identity identity);

}  // namespace zembu::platform::linux_desktop
