/*
 * Trims the heap from a one-shot idle source, so pending events of higher priority are handled
 * first.
 */
#include "platform/linux/startup_memory.h"

#include <glib.h>
#include <malloc.h>

namespace zembu::platform::linux_desktop {

void release_startup_memory() {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer) {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

}  // namespace zembu::platform::linux_desktop
