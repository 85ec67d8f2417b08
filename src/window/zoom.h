// The page's zoom: the steps Zoom In and Zoom Out go through, as browsers have them.
#pragma once

namespace zembu::window {

inline constexpr double kActualSize = 1.0;

// The next step above `level` (the largest step stays), and the next one below (the smallest
// stays). A level between steps goes to the nearest step in that direction.
double zoom_in(double level);
double zoom_out(double level);

}  // namespace zembu::window
