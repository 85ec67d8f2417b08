// A one-shot timer on the main loop, removed when its owner goes.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace zembu::platform::linux_desktop {

class Timer {
 public:
  Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  // Runs `fire` once after `after`, in place of what was pending.
  void start(std::chrono::milliseconds after, std::function<void()> fire);
  void cancel();
  bool pending() const { return id_ != 0; }

 private:
  static gboolean on_fire(gpointer self);

  guint id_ = 0;
  std::function<void()> fire_;
};

}  // namespace zembu::platform::linux_desktop
