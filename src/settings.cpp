#include "config/settings.h"

// Written per executable by zembu_app() (cmake/zembu_app.cmake).
#include "zembu_setting_values.h"

namespace zembu::settings {

std::string_view web_origin() {
  return ZEMBU_SETTING_WEB_ORIGIN;
}
std::string_view open_command() {
  return ZEMBU_SETTING_OPEN_COMMAND;
}
std::string_view pkexec() {
  return ZEMBU_SETTING_PKEXEC;
}

}  // namespace zembu::settings
