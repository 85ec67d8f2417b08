// The restart after an installed update, held back while downloads are in progress: a
// restart would cut them short and lose the files. Main thread only.
#pragma once

#include "platform/app.h"

namespace zembu {

class RestartGate {
 public:
  explicit RestartGate(platform::AppHandle app) : app_(std::move(app)) {}

  // A download started or ended.
  void started();
  void ended();
  // Restarts the application now, or as soon as no download is in progress (downloads that
  // start meanwhile are waited for too).
  void request();

 private:
  void restart_if_idle();

  platform::AppHandle app_;
  int going_ = 0;
  bool requested_ = false;
};

}  // namespace zembu
