// The GPU check that picks how the window and pages are drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include <glib.h>

#include "platform/gtk4/rendering.h"

namespace zembu::platform::linux_gtk {
namespace {

namespace fs = std::filesystem;

// Tests the GPU check against a temporary folder in place of /dev/dri, and then the choice that
// depends on it. Each test starts with an empty folder, fills it with plain files named like
// device nodes, and asks has_gpu or RendererChoice about it. RendererChoice also reads and changes
// environment variables, which the whole process shares, so its test saves and restores them. The
// filter for WebKit's warning is tested on its own, without a folder.
class RenderNodes : public testing::Test {
 protected:
  // The test's own name is part of the path, so tests of this fixture do not share a folder.
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("zembu-dri-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // Opening the stream creates the file; the newline is only there to write something. Ordinary
  // files are enough, since the check accepts them as nodes.
  void touch(std::initializer_list<const char*> names) {
    for (const char* name : names) std::ofstream(folder_ / name).put('\n');
  }
  fs::path folder_;
};

TEST_F(RenderNodes, ARenderNodeIsAGpu) {
  touch({"card0", "renderD128"});
  EXPECT_TRUE(has_gpu(folder_));
}

// The order matters: the empty folder has to be checked before the files are added. A folder that
// does not exist counts as no GPU and is not an error.
TEST_F(RenderNodes, CardsAloneOrNothingAreNoGpu) {
  EXPECT_FALSE(has_gpu(folder_));
  touch({"card0", "by-path"});
  EXPECT_FALSE(has_gpu(folder_));
  EXPECT_FALSE(has_gpu(folder_ / "missing"));
}

// GDK_DEBUG=gl-disable is set for GTK's start-up only, on a machine without a GPU, and
// never over a choice of the user's.
TEST_F(RenderNodes, GlIsOffForGtksStartUpOnlyWithoutAGpuOrAChoiceOfTheUsers) {
  struct Case {
    const char* name;
    bool gpu;
    const char* gdk_debug;     // the user's GDK_DEBUG, or none
    const char* gsk_renderer;  // the user's GSK_RENDERER, or none
    bool without_gl;
  };
  const Case cases[] = {
      {"no GPU", false, nullptr, nullptr, true},
      {"a GPU", true, nullptr, nullptr, false},
      {"the user's GDK_DEBUG", false, "gl-glx", nullptr, false},
      {"the user's GSK_RENDERER", false, nullptr, "gl", false},
  };
  // Turns a null pointer into no value, so that an unset variable can be compared and texts are
  // compared by content, not by address.
  auto users = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
  auto value = [&](const char* name) { return users(g_getenv(name)); };
  auto set = [](const char* name, const char* v) {
    if (v) {
      g_setenv(name, v, TRUE);
    } else {
      g_unsetenv(name);
    }
  };
  // Copied into strings because later calls to g_setenv may invalidate what g_getenv returned.
  const std::optional<std::string> saved_debug = value("GDK_DEBUG");
  const std::optional<std::string> saved_renderer = value("GSK_RENDERER");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the render node of an earlier case, which would otherwise count as a GPU here.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (c.gpu) touch({"renderD128"});
    set("GDK_DEBUG", c.gdk_debug);
    set("GSK_RENDERER", c.gsk_renderer);
    {
      // The variables must be set before this, as the choice takes them into account when it is
      // made. The end of the block destroys it, which must put GDK_DEBUG back as it was.
      RendererChoice choice(folder_);
      EXPECT_EQ(choice.without_gl(), c.without_gl);
      EXPECT_EQ(value("GDK_DEBUG"),
                c.without_gl ? std::optional<std::string>("gl-disable") : users(c.gdk_debug));
    }
    EXPECT_EQ(value("GDK_DEBUG"), users(c.gdk_debug));
    EXPECT_EQ(value("GSK_RENDERER"), users(c.gsk_renderer));
  }
  set("GDK_DEBUG", saved_debug ? saved_debug->c_str() : nullptr);
  set("GSK_RENDERER", saved_renderer ? saved_renderer->c_str() : nullptr);
}

// Only WebKit's warning that it draws without GL is kept quiet; every other warning is
// printed.
TEST(WithoutGlWarning, OnlyWebKitsNoticeOfTheChoiceIsDropped) {
  // The message has to begin with the whole phrase up to "initialize GL". Text after it is
  // allowed, but text before it, as in the "Error:" row, or a shorter message means it is printed.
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
