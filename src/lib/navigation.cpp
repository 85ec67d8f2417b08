// Placeholder until the navigation policy lands: allow everything, refuse new windows.
#include "lib/handlers.h"

namespace zembu {

bool navigation_handler(const NavigationState&, const url::Url&) { return true; }
void new_window_handler(const url::Url&) {}

}  // namespace zembu
