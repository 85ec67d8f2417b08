// How often the page may hand things to the desktop: a token bucket shared by `browse` and
// `reveal` (a burst of up to 8 at once, then 2 a second), and no second hand-off of an
// address handed off in the last 2 seconds. It counts starts, not running processes: an
// opener that stays running never holds up later hand-offs. Pure: the clock is injected.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zembu {

class HandoffLimit {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr double kBurst = 8;      // tokens when full
  static constexpr double kPerSecond = 2;  // tokens added a second
  static constexpr Clock::duration kRepeat = std::chrono::seconds(2);

  enum class Verdict {
    Go,        // hand it off (one token taken, the address remembered)
    Repeated,  // the same address was handed off less than 2 seconds ago: dropped quietly
    Limited,   // no token left: refused, with a line on standard error
  };

  explicit HandoffLimit(Now now = Clock::now);

  // Whether the hand-off of `address` may start now. Safe from any thread.
  Verdict admit(std::string_view address);

 private:
  Now now_;
  std::mutex mutex_;
  double tokens_ = kBurst;
  Clock::time_point filled_;  // when `tokens_` was last brought up to date
  std::unordered_map<std::string, Clock::time_point> recent_;
};

}  // namespace zembu
