#include "platform/linux/timer.h"

#include <utility>

#include "platform/linux/guard.h"

namespace zembu::platform::linux_desktop {

void Timer::start(std::chrono::milliseconds after, std::function<void()> fire) {
  cancel();
  fire_ = std::move(fire);
  id_ = g_timeout_add(static_cast<guint>(after.count()), on_fire, this);
}

void Timer::cancel() {
  if (id_ != 0) g_source_remove(id_);
  id_ = 0;
  fire_ = nullptr;
}

gboolean Timer::on_fire(gpointer self) {
  auto& timer = *static_cast<Timer*>(self);
  timer.id_ = 0;
  // The call may start the timer again: it runs from a copy of its own.
  std::function<void()> fire = std::exchange(timer.fire_, nullptr);
  guarded("a timer", [&] {
    if (fire) fire();
  });
  return G_SOURCE_REMOVE;
}

}  // namespace zembu::platform::linux_desktop
