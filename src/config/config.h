// The application configuration: the record compiled in at build time from the
// configuration file (cmake/zembu_config.cmake writes `build`), and the permission check
// for the commands that pages send.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zembu::config {

// Identity, icons and the updater block. The build accepts only a configuration that
// embeds no content, sets no content-security policy and grants no permission, so the
// record holds none of them.
struct Config {
  std::string name;        // "Zembu"
  std::string version;     // "0.1.4"
  std::string identifier;  // "app.zembu.desktop"
  std::vector<std::string> icons;
  std::string updater;  // the `updater` block as JSON text, read by the updater service
};

// Builds the record from the compiled-in constants (generated per executable).
Config build();

// The answer to a command a page sent over the command channel. The permission set is
// empty, so every command is refused; the text names the command as the page passed it.
std::string refusal(std::string_view command);

}  // namespace zembu::config
