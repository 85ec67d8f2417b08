// The app being released: its identifier and the updater block it was built with, from the
// configuration compiled into this tool or from the configuration file given with --config.
// What every installed copy trusts and asks is read from here, never assumed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "update/check/config.h"

namespace zembu::release {

struct App {
  std::string identifier;
  std::string name;  // "Zembu"
  std::string version;
  std::string updater;  // the updater block, JSON text
  update::UpdaterConfig config;

  // The keys the app accepts a signature by: its pubkey, then each of its pubkeys.
  std::vector<std::string_view> trusted_keys() const { return update::trusted_keys(config); }
};

// The built-in configuration, or the configuration file `file`.
Result<App> read_app(std::optional<std::string_view> file);

}  // namespace zembu::release
