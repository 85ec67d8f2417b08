#include "handoff/handoff_limit.h"

#include <algorithm>

namespace zembu {

HandoffLimit::HandoffLimit(Now now) : now_(std::move(now)), filled_(now_()) {}

HandoffLimit::Verdict HandoffLimit::admit(std::string_view address) {
  const std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  // Addresses older than the repeat window are forgotten, so the map holds no more than
  // what the bucket let through in that window.
  std::erase_if(recent_, [now](const auto& entry) { return now - entry.second >= kRepeat; });
  if (recent_.count(std::string(address))) return Verdict::Repeated;

  if (now > filled_) {
    const std::chrono::duration<double> passed = now - filled_;
    tokens_ = std::min(kBurst, tokens_ + passed.count() * kPerSecond);
    filled_ = now;
  }
  if (tokens_ < 1) return Verdict::Limited;
  tokens_ -= 1;
  recent_.emplace(address, now);
  return Verdict::Go;
}

}  // namespace zembu
