// GTK 4's start without GL on a machine without a GPU.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>

#include "platform/gtk4/rendering.h"
#include "render_nodes.h"

namespace zembu::platform::linux_gtk {
namespace {

// GL is turned off (GDK_DEBUG=gl-disable) for GTK's start-up only, on a machine without a
// GPU, and never over a choice of the user's.
TEST_F(RenderNodes, GlIsOffForGtksStartUpOnlyWithoutAGpuOrAChoiceOfTheUsers) {
  struct Case {
    std::string name;
    bool gpu;
    const char* users_variable;  // set to a value of the user's, or none
    bool without_gl;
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
  saved.emplace_back(kGlOffVariable, value(kGlOffVariable));
  const std::optional<std::string> users_value("users-value");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (c.gpu) touch({"renderD128"});
    for (const auto& [variable, unused] : saved) set(variable, std::nullopt);
    if (c.users_variable) set(c.users_variable, users_value);
    const auto before = value(kGlOffVariable);
    {
      RendererChoice choice(folder_);
      EXPECT_EQ(choice.without_gl(), c.without_gl);
      EXPECT_EQ(value(kGlOffVariable),
                c.without_gl ? std::optional<std::string>(kGlOffValue) : before);
    }
    EXPECT_EQ(value(kGlOffVariable), before);
    if (c.users_variable) {
      EXPECT_EQ(value(c.users_variable), users_value);
    }
  }
  for (const auto& [variable, v] : saved) set(variable, v);
}

// Only WebKit's warning that it draws without GL is kept quiet; every other warning is
// printed.
TEST(WithoutGlWarning, OnlyWebKitsNoticeOfTheChoiceIsDropped) {
  const std::pair<const char*, bool> cases[] = {
      {"Disabled hardware acceleration because GTK failed to initialize GL: GL support "
       "disabled via GDK_DEBUG.",
       true},
      {"Disabled hardware acceleration because GTK failed to initialize GL", true},
      {"Disabled hardware acceleration", false},
      {"Error: Disabled hardware acceleration because GTK failed to initialize GL", false},
      {"Failed to realize renderer of type 'GskGLRenderer'", false},
      {"", false},
  };
  for (const auto& [message, dropped] : cases) {
    EXPECT_EQ(is_without_gl_warning(message), dropped) << message;
  }
}

}  // namespace
}  // namespace zembu::platform::linux_gtk
