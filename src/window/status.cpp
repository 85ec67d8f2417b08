#include "window/status.h"

#include <algorithm>

namespace zembu::window {
namespace {

// Whether `pointer` is within the margin of the overlay placed from `left` to `right` at
// the bottom of the page.
bool near(Point pointer, double left, double right, double top) {
  return pointer.y >= top - kStatusMargin && pointer.x >= left - kStatusMargin &&
         pointer.x <= right + kStatusMargin;
}

}  // namespace

Corner status_corner(Size page, Size overlay, std::optional<Point> pointer) {
  if (!pointer || pointer->x < 0 || pointer->y < 0 || pointer->x > page.width ||
      pointer->y > page.height) {
    return Corner::kLeft;
  }
  const double width = std::min(overlay.width, page.width);
  const double top = page.height - std::min(overlay.height, page.height);
  if (!near(*pointer, 0, width, top)) return Corner::kLeft;
  if (!near(*pointer, page.width - width, page.width, top)) return Corner::kRight;
  return Corner::kNone;
}

}  // namespace zembu::window
