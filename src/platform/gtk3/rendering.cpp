/*
 * Turns GL off through an environment variable when no GPU is found, and removes the variable on
 * destruction; started() then filters GTK's matching warning from the log.
 */
#include "platform/gtk3/rendering.h"

#include <glib.h>

#include <string>

namespace zembu::platform::linux_gtk {
namespace {

constexpr std::string_view kWithoutGlWarning =
    "Disabled hardware acceleration because GTK failed to initialize GL";

void drop_without_gl_warning(const gchar* domain, GLogLevelFlags level, const gchar* message,
                             gpointer) {
  if (message && is_without_gl_warning(message)) return;
  g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

RendererChoice::RendererChoice(const std::filesystem::path& render_nodes) {
  for (const char* variable : kUsersRendering) {
    // Set but empty still counts as the user's choice: only an unset variable gives null.
    if (g_getenv(variable)) return;
  }
  if (has_gpu(render_nodes)) return;
  without_gl_ = g_setenv(kGlOffVariable, kGlOffValue, FALSE);
}

RendererChoice::~RendererChoice() {
  if (without_gl_) g_unsetenv(kGlOffVariable);
}

void RendererChoice::started() const {
  if (!without_gl_) return;
  // The null domain limits this to warnings logged without a domain.
  g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, drop_without_gl_warning, nullptr);
}

bool is_without_gl_warning(std::string_view message) {
  // A prefix match: substr clamps, so a shorter message just compares unequal.
  return message.substr(0, kWithoutGlWarning.size()) == kWithoutGlWarning;
}

}  // namespace zembu::platform::linux_gtk
