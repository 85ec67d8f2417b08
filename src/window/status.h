// Where the status overlay (the address of a link under the pointer or with the focus) sits
// over the page: in a bottom corner, out of the pointer's way, so it never covers what the
// pointer is on or moving to.
#pragma once

#include <optional>

#include "window/fit.h"

namespace zembu::window {

enum class Corner { kLeft, kRight, kNone };

struct Point {
  double x = 0;
  double y = 0;
};

// How near (in logical pixels) the pointer may come to the overlay before it moves away.
inline constexpr double kStatusMargin = 48;

// The bottom left corner of a `page`, unless the pointer is near where the overlay (of
// size `overlay`) would be there; then the bottom right one, unless it is near that too
// (an overlay wider than half the page); then none: it is hidden. A pointer off the page,
// or none, is near neither.
Corner status_corner(Size page, Size overlay, std::optional<Point> pointer);

}  // namespace zembu::window
