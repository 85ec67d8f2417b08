// How long the window waits before it tries the web origin again. Pure: the clock is the
// caller's.
#pragma once

#include <chrono>
#include <optional>

namespace zembu::recovery {

using Clock = std::chrono::steady_clock;

// The wait before the offline page tries the web origin again, after `failures` failed
// loads in a row (1 for the first): 2 s, doubling up to 60 s.
std::chrono::milliseconds retry_delay(unsigned failures);

// When the page is loaded again after its web process ended. The first reload is at once;
// while the page keeps ending within a minute of being loaded again, the wait grows from
// 1 s, doubling up to 60 s. A page that stayed up for a minute starts over.
class CrashBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirstWait = std::chrono::seconds(1);
  static constexpr std::chrono::milliseconds kLongestWait = std::chrono::seconds(60);
  static constexpr std::chrono::milliseconds kStayedUp = std::chrono::minutes(1);

  // The web process ended at `now`: how long to wait before loading the page again (zero
  // for at once).
  std::chrono::milliseconds crashed(Clock::time_point now);

 private:
  unsigned streak_ = 0;                        // crashes since the page last stayed up
  std::optional<Clock::time_point> reloaded_;  // when the last reload was due
};

}  // namespace zembu::recovery
