#include "window/fit.h"

#include <algorithm>

namespace zembu::window {
namespace {

// However small the screen, the page keeps this much.
constexpr Size kSmallest{160, 120};

int within(int wanted, int room, int smallest) {
  return std::max(std::min(wanted, room), smallest);
}

}  // namespace

Fit fit(Size wanted, Size minimum, Size chrome, std::optional<Size> area) {
  if (!area) return {wanted, minimum};
  const Size room{area->width - chrome.width, area->height - chrome.height};
  const Size least{std::min(minimum.width, kSmallest.width),
                   std::min(minimum.height, kSmallest.height)};
  const Size floor{within(minimum.width, room.width, least.width),
                   within(minimum.height, room.height, least.height)};
  return {{within(wanted.width, room.width, floor.width),
           within(wanted.height, room.height, floor.height)},
          floor};
}

}  // namespace zembu::window
