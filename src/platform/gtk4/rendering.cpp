#include "platform/gtk4/rendering.h"

#include <glib-object.h>

namespace zembu::platform::linux_desktop {
namespace {

// The renderer GTK uses for a display's windows when the display names one.
constexpr const char* kDisplayRenderer = "gsk-renderer";

}  // namespace

bool draws_with_cairo(const std::filesystem::path& render_nodes) {
  for (const char* variable : kUsersRendering) {
    if (g_getenv(variable)) return false;
  }
  return !has_gpu(render_nodes);
}

void draw_with_cairo(GdkDisplay* display) {
  g_object_set_data(G_OBJECT(display), kDisplayRenderer, const_cast<char*>("cairo"));
}

}  // namespace zembu::platform::linux_desktop
