// How pages and the window are drawn. With a GPU, GTK and WebKit composite on it. Without
// one (a virtual machine, a remote or virtual X server) GL would run on the CPU through
// Mesa's software renderer, which costs memory and start-up time for nothing: there GDK
// starts without GL (GTK then draws the window with cairo) and WebKit does not composite.
#pragma once

#include <gdk/gdk.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "platform/linux/gpu.h"

namespace zembu::platform::linux_gtk {

// The variable and value that turn GL off for GDK, and the variables that are the user's
// choice of how GTK draws.
inline constexpr const char* kGlOffVariable = "GDK_DEBUG";
inline constexpr const char* kGlOffValue = "gl-disable";
inline constexpr std::array<const char*, 2> kUsersRendering = {"GDK_DEBUG", "GSK_RENDERER"};

// GDK's setting for a machine without a GPU, in force while GTK starts: GDK reads it once,
// when it opens the display. Create it before GTK is initialised, while the process has one
// thread, and let it go right after: the processes the app starts (WebKit's, the browser,
// the next version after an update) get the user's environment, not this setting. A choice
// of the user's (GDK_DEBUG or GSK_RENDERER set) is kept as it is.
class RendererChoice {
 public:
  explicit RendererChoice(const std::filesystem::path& render_nodes = kRenderNodes);
  ~RendererChoice();
  RendererChoice(const RendererChoice&) = delete;
  RendererChoice& operator=(const RendererChoice&) = delete;

  // Whether GL is off for GDK in this process.
  bool without_gl() const { return without_gl_; }

  // Call once GTK has started. With GL off, GTK draws with cairo from the first frame (it
  // would try its GL renderer first and print that it failed), and WebKit's warning that
  // it draws without GL, which is this choice, is not printed. Other warnings are.
  void started(GdkDisplay* display) const;

 private:
  bool without_gl_ = false;
};

// Whether `message` is WebKit's warning that it draws without GL because GDK has none.
bool is_without_gl_warning(std::string_view message);

}  // namespace zembu::platform::linux_gtk
