#include "lib/settings.h"

#ifndef ZEMBU_SETTING_WEB_ORIGIN
#error "build with zembu_app() so that ZEMBU_SETTING_WEB_ORIGIN is set"
#endif
#ifndef ZEMBU_SETTING_OPEN_COMMAND
#error "build with zembu_app() so that ZEMBU_SETTING_OPEN_COMMAND is set"
#endif

namespace zembu::settings {

std::string_view web_origin() {
  return ZEMBU_SETTING_WEB_ORIGIN;
}
std::string_view open_command() {
  return ZEMBU_SETTING_OPEN_COMMAND;
}

}  // namespace zembu::settings
