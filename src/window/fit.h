// The window's first size and its minimum, fitted to the screen it opens on: a screen
// smaller than the window (a laptop at 2x scale is 960 x 540 logical pixels) gets a window
// within its work area, whose minimum yields too.
#pragma once

#include <optional>

namespace zembu::window {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Fit {
  Size content;  // the page's size when the window opens
  Size minimum;  // the page's smallest size
  friend bool operator==(const Fit&, const Fit&) = default;
};

// `wanted` and `minimum` are the page's sizes the window asks for, `chrome` what the window
// draws around the page (the menu bar), `area` the monitor's work area (none when unknown);
// all in logical pixels.
Fit fit(Size wanted, Size minimum, Size chrome, std::optional<Size> area);

}  // namespace zembu::window
