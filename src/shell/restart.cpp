/*
 * Counts the downloads in progress and, once a restart is requested, quits for it when that count
 * is zero.
 */
#include "shell/restart.h"

namespace zembu {

void RestartGate::started() {
  ++going_;
}

void RestartGate::ended() {
  if (going_ > 0) --going_;
  restart_if_idle();
}

void RestartGate::request() {
  requested_ = true;
  restart_if_idle();
}

void RestartGate::restart_if_idle() {
  if (requested_ && going_ == 0) app_.quit_for_restart();
}

}  // namespace zembu
