/*
 * Wraps the job in a one-shot GLib timeout source, which owns the heap copy and frees it when the
 * source is destroyed, whether or not the job ran.
 */
#include "platform/later.h"

#include <glib.h>

#include <memory>

namespace zembu::platform {

void later(std::chrono::milliseconds delay, std::function<void()> job) {
  using Job = std::function<void()>;
  auto held = std::make_unique<Job>(std::move(job));
  GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<Job*>(data))();
        } catch (...) {
        }
        // Removes the source after one run; continuing would repeat the job every `delay`.
        return G_SOURCE_REMOVE;
      },
      held.release(), [](gpointer data) { std::unique_ptr<Job> done(static_cast<Job*>(data)); });
  // Null means the default main context, which takes its own reference, so ours is dropped next.
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace zembu::platform
