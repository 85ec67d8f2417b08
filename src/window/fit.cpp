/*
 * Shrinks the asked sizes to the room left inside the work area, minimum first, because the fitted
 * minimum is then the lower bound for the opening size.
 */
#include "window/fit.h"

#include <algorithm>

namespace zembu::window {
namespace {

// However small the screen, the page keeps this much.
constexpr Size kSmallest{160, 120};

int within(int wanted, int room, int smallest) {
  // The lower bound is applied last, so it wins even when `room` is negative.
  return std::max(std::min(wanted, room), smallest);
}

int rounded_up(int pixels, int scale) {
  return pixels <= 0 ? 0 : (pixels + scale - 1) / scale;
}

}  // namespace

Fit fit(Size wanted, Size minimum, Size chrome, Frame frame, std::optional<Size> area) {
  if (!area) return {wanted, minimum};
  const Size room{area->width - chrome.width - frame.left - frame.right,
                  area->height - chrome.height - frame.top - frame.bottom};
  // A minimum already under 160 x 120 is kept, not raised.
  const Size least{std::min(minimum.width, kSmallest.width),
                   std::min(minimum.height, kSmallest.height)};
  const Size floor{within(minimum.width, room.width, least.width),
                   within(minimum.height, room.height, least.height)};
  // Wanted 1200, minimum 800, room 700: the floor drops to 700 and the width follows.
  return {{within(wanted.width, room.width, floor.width),
           within(wanted.height, room.height, floor.height)},
          floor};
}

Frame logical(Frame device, int scale) {
  // A scale of 0 would divide by zero in `rounded_up`.
  scale = std::max(scale, 1);
  return {rounded_up(device.left, scale), rounded_up(device.right, scale),
          rounded_up(device.top, scale), rounded_up(device.bottom, scale)};
}

}  // namespace zembu::window
