/*
 * Changes this process's environment once and records the names it added in one static list, which
 * user_environment later uses to filter a copy of `environ`.
 */
#include "platform/linux/child_environment.h"

#include <glib.h>

#include <algorithm>

extern char** environ;

namespace zembu::platform::linux_desktop {
namespace {

std::vector<std::string>& added() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

std::optional<std::string> webkit_tunables(const char* users) {
  // Set but empty is not null, so it also counts as the user's choice.
  if (users) return std::nullopt;
  return std::string(kWebKitTunables);
}

std::vector<std::string> without(const std::vector<std::string>& environment,
                                 const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const std::string& entry : environment) {
    // "A=b=c" gives "A"; an entry without '=' gives npos, so the whole entry is the name.
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (std::find(names.begin(), names.end(), name) == names.end()) kept.push_back(entry);
  }
  return kept;
}

void add_webkit_environment() {
  const std::string name(kTunablesVariable);
  if (const auto tunables = webkit_tunables(g_getenv(name.c_str()))) {
    g_setenv(name.c_str(), tunables->c_str(), TRUE);
    // Recorded only in this branch: a value the user set must still reach other programs.
    added().push_back(name);
  }
}

const std::vector<std::string>& added_variables() {
  return added();
}

std::vector<std::string> user_environment() {
  std::vector<std::string> environment;
  // `environ` itself can be null, for instance after clearenv.
  for (char** entry = environ; entry && *entry; ++entry) environment.emplace_back(*entry);
  return without(environment, added());
}

}  // namespace zembu::platform::linux_desktop
