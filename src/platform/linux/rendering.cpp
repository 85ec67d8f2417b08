/*
 * Turns GL off through GDK's environment variable while a RendererChoice lives, if no render node
 * is found and neither variable is set.
 */
#include "platform/linux/rendering.h"

#include <glib.h>

#include <string>
#include <system_error>

namespace zembu::platform::linux_gtk {
namespace {

constexpr const char* kGdkDebug = "GDK_DEBUG";
constexpr const char* kGskRenderer = "GSK_RENDERER";

}  // namespace

bool has_gpu(const std::filesystem::path& folder) {
  std::error_code error;
  // A missing or unreadable folder sets `error` and yields no entries, so it counts as no GPU.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

RendererChoice::RendererChoice(const std::filesystem::path& render_nodes) {
  if (g_getenv(kGdkDebug) || g_getenv(kGskRenderer) || has_gpu(render_nodes)) return;
  without_gl_ = g_setenv(kGdkDebug, "gl-disable", FALSE);
}

RendererChoice::~RendererChoice() {
  // Unset only what the constructor set; a user's value stays.
  if (without_gl_) g_unsetenv(kGdkDebug);
}

}  // namespace zembu::platform::linux_gtk
