// The window's first size and its minimum, fitted to the screen it opens on: a screen
// smaller than the window (a laptop at 2x scale is 960 x 540 logical pixels) gets a window
// within its work area, frame and all, whose minimum yields too.
#pragma once

#include <optional>

namespace zembu::window {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// What a window manager draws around a window on each side: its title bar and borders.
struct Frame {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

struct Fit {
  Size content;  // the page's size when the window opens
  Size minimum;  // the page's smallest size
  friend bool operator==(const Fit&, const Fit&) = default;
};

// `wanted` and `minimum` are the page's sizes the window asks for, `chrome` what the window
// draws around the page (the menu bar, and the title bar where the toolkit draws it),
// `frame` what the window manager draws around the window, `area` the monitor's work area
// (none when unknown); all in logical pixels.
Fit fit(Size wanted, Size minimum, Size chrome, Frame frame, std::optional<Size> area);

// A frame in device pixels (as the X server gives it) in logical pixels at `scale`, rounded
// up: a border of one device pixel still takes a logical one.
Frame logical(Frame device, int scale);

}  // namespace zembu::window
