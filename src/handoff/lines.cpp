#include "handoff/lines.h"

#include "base/format.h"
#include "base/utf8.h"
#include "handoff/texts.h"

namespace zembu {

std::string shortened(std::string_view value) {
  if (value.size() <= kMaxShownBytes) return std::string(value);
  std::string out(utf8::head(value, kMaxShownBytes));
  out.append(handoff::texts::kCut);
  return out;
}

void Lines::write(std::string_view text, std::string_view value, std::string_view error) {
  {
    const std::lock_guard hold(lock_);
    if (open_) {
      ++held_;
      return;
    }
    open_ = true;
  }
  report(text, {shortened(value), shortened(error)});
  later_(kWindow, [self = shared_from_this()] { self->window_ended(); });
}

void Lines::window_ended() {
  std::size_t held = 0;
  {
    const std::lock_guard hold(lock_);
    held = held_;
    held_ = 0;
    // Lines came in this window: another one starts, so that a storm writes one summary a
    // window; without any, the next line is written at once.
    open_ = held > 0;
  }
  if (held == 0) return;
  report(handoff::texts::kMoreLines, {std::to_string(held)});
  later_(kWindow, [self = shared_from_this()] { self->window_ended(); });
}

}  // namespace zembu
