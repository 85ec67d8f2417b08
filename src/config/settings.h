// The build settings, fixed when the program is built (each executable compiles
// src/settings.cpp with its own values, from a header that zembu_app() writes; see
// cmake/zembu_app.cmake).
#pragma once

#include <string_view>

namespace zembu::settings {

// ZEMBU_WEB_ORIGIN: the web origin URL, as text; parsed once at start.
std::string_view web_origin();
// ZEMBU_OPEN_COMMAND: the program that opens a URL with the system's handler.
std::string_view open_command();
// ZEMBU_PKEXEC: the program that runs the bundle's replacement with administrator rights.
std::string_view pkexec();

}  // namespace zembu::settings
