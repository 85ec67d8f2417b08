/*
 * Computes two waits that double up to a ceiling: one from a failure count the caller keeps, one
 * from the crash times CrashBackoff remembers.
 */
#include "recovery/backoff.h"

#include <algorithm>

namespace zembu::recovery {
namespace {

constexpr std::chrono::milliseconds kFirstRetry = std::chrono::seconds(2);
constexpr std::chrono::milliseconds kLongestRetry = std::chrono::seconds(60);

// `first` doubled `doublings` times, at most `longest` (no overflow however many).
std::chrono::milliseconds doubled(std::chrono::milliseconds first, unsigned doublings,
                                  std::chrono::milliseconds longest) {
  std::chrono::milliseconds wait = first;
  // From 2 s this runs 4, 8, 16, 32, 64 and stops; the min below then gives 60 s.
  for (unsigned i = 0; i < doublings && wait < longest; ++i) wait *= 2;
  return std::min(wait, longest);
}

}  // namespace

std::chrono::milliseconds retry_delay(unsigned failures) {
  return doubled(kFirstRetry, failures > 0 ? failures - 1 : 0, kLongestRetry);
}

std::chrono::milliseconds CrashBackoff::crashed(Clock::time_point now) {
  if (!reloaded_ || now - *reloaded_ >= kStayedUp) streak_ = 0;
  const std::chrono::milliseconds wait =
      streak_ == 0 ? std::chrono::milliseconds(0) : doubled(kFirstWait, streak_ - 1, kLongestWait);
  ++streak_;
  // Counts from when the reload is due, so the wait itself does not pass for time the page stayed
  // up.
  reloaded_ = now + wait;
  return wait;
}

}  // namespace zembu::recovery
