// The update task's own texts. "{}" stands for a value or an error text.
#pragma once

#include <string_view>

namespace zembu::update::texts {

// The one line the update task writes when an update fails.
inline constexpr std::string_view kCouldNotUpdate = "Could not update Zembu: {}";

// The administrator-rights step could not run on the main thread: the event loop has ended.
inline constexpr std::string_view kApplicationEnded = "the application has ended";

}  // namespace zembu::update::texts
