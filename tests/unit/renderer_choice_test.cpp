// GTK 4 draws with cairo on a machine without a GPU.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>

#include "platform/gtk4/rendering.h"
#include "render_nodes.h"

namespace zembu::platform::linux_desktop {
namespace {

// Cairo where there is no GPU, and never over a choice of the user's; the environment, which
// the processes the app starts inherit, stays as it is.
TEST_F(RenderNodes, CairoWithoutAGpuOrAChoiceOfTheUsers) {
  struct Case {
    std::string name;
    bool gpu;
    const char* users_variable;  // set to a value of the user's, or none
    bool cairo;
  };
  std::vector<Case> cases = {
      {"no GPU", false, nullptr, true},
      {"a GPU", true, nullptr, false},
  };
  for (const char* variable : kUsersRendering) {
    cases.push_back({std::string("the user's ") + variable, false, variable, false});
  }
  auto value = [](const char* name) {
    const char* v = g_getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto set = [](const char* name, const std::optional<std::string>& v) {
    if (v) {
      g_setenv(name, v->c_str(), TRUE);
    } else {
      g_unsetenv(name);
    }
  };
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* variable : kUsersRendering) saved.emplace_back(variable, value(variable));
  const std::optional<std::string> users_value("users-value");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (c.gpu) touch({"renderD128"});
    for (const auto& [variable, unused] : saved) set(variable, std::nullopt);
    if (c.users_variable) set(c.users_variable, users_value);
    EXPECT_EQ(draws_with_cairo(folder_), c.cairo);
    for (const char* variable : kUsersRendering) {
      EXPECT_EQ(value(variable), variable == c.users_variable ? users_value : std::nullopt);
    }
  }
  for (const auto& [variable, v] : saved) set(variable, v);
}

}  // namespace
}  // namespace zembu::platform::linux_desktop
