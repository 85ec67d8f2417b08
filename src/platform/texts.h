// The platform layer's own texts: the failures of the programs it runs for the app.
#pragma once

#include <string_view>

namespace zembu::platform::texts {

// A program that ended badly: its command line, then the status or the signal.
inline constexpr std::string_view kCommandExited = "{} exited with status {}";
inline constexpr std::string_view kCommandKilled = "{} was stopped by signal {}";

// What a screen reader calls the window's menu bar.
inline constexpr const char* kMenuBarName = "Main menu";

}  // namespace zembu::platform::texts
