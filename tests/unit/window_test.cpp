// The window's habits without a window: menus and keys, zoom steps, the find count, the
// first size and where the status overlay sits.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "window/commands.h"
#include "window/find.h"
#include "window/fit.h"
#include "window/status.h"
#include "window/zoom.h"

namespace zembu::window {
namespace {

// A key bound twice would run one action and silently lose the other; an action with keys
// but no menu item would hide its keys from the user.
TEST(Commands, EveryKeyIsBoundOnceAndShownInAMenu) {
  std::set<std::string_view> in_menus;
  for (const Menu& menu : menus()) {
    for (const Item& item : menu.items) in_menus.insert(item.action);
  }
  std::set<std::string_view> keys;
  for (const Shortcut& s : shortcuts()) {
    EXPECT_TRUE(keys.insert(s.keys).second) << s.keys;
    EXPECT_TRUE(in_menus.count(s.action)) << s.action;
  }
}

TEST(Commands, TheMenuShowsTheFirstKeyAndThePageKeepsEditingKeys) {
  EXPECT_EQ(shown_key("win.redo"), "<Control><Shift>z");
  EXPECT_EQ(shown_key("win.copy"), "<Control>c");
  EXPECT_EQ(shown_key("app.about"), "");
  EXPECT_TRUE(shortcut_keys("win.copy").empty());
  EXPECT_EQ(shortcut_keys("win.find-next"), (std::vector<std::string_view>{"<Control>g", "F3"}));
  // Grouped by action, each once, without the keys the page handles.
  std::set<std::string_view> actions;
  for (const Accelerators& a : accelerators()) {
    EXPECT_TRUE(actions.insert(a.action).second) << a.action;
    EXPECT_EQ(a.keys, shortcut_keys(a.action)) << a.action;
  }
  EXPECT_TRUE(actions.count("win.reload"));
  EXPECT_TRUE(actions.count("win.copy"));  // with no key: the page handles Ctrl+C
}

// The page sees a key before the window, but for the keys browsers keep from pages. The
// toolkits take an action's keys together, so its keys must agree on who sees them first.
TEST(Commands, OnlyTheKeysBrowsersKeepSkipThePage) {
  const std::set<std::string_view> kept = {"app.quit", "win.close", "win.fullscreen"};
  for (const Accelerators& a : accelerators()) {
    EXPECT_EQ(a.page_first, !kept.count(a.action)) << a.action;
  }
  for (const Shortcut& s : shortcuts()) {
    for (const Shortcut& t : shortcuts()) {
      if (s.action == t.action) {
        EXPECT_EQ(s.first, t.first) << s.keys << " " << t.keys;
      }
    }
  }
}

// The letter after a label's "_" opens its menu with Alt, or chooses the item in the open
// menu: a letter used twice in one menu (or in the menu bar) reaches only one of them.
char mnemonic(std::string_view label) {
  const auto mark = label.find('_');
  if (mark == std::string_view::npos || mark + 1 >= label.size()) return 0;
  if (label.find('_', mark + 1) != std::string_view::npos) return 0;
  return static_cast<char>(std::tolower(static_cast<unsigned char>(label[mark + 1])));
}

TEST(Commands, EveryMenuAndItemHasItsOwnLetter) {
  std::set<char> bar;
  for (const Menu& menu : menus()) {
    EXPECT_NE(mnemonic(menu.label), 0) << menu.label;
    EXPECT_TRUE(bar.insert(mnemonic(menu.label)).second) << menu.label;
    std::set<char> items;
    for (const Item& item : menu.items) {
      if (item.label.empty()) continue;
      EXPECT_NE(mnemonic(item.label), 0) << item.label;
      EXPECT_TRUE(items.insert(mnemonic(item.label)).second) << menu.label << " " << item.label;
    }
  }
}

TEST(Zoom, StepsThroughTheLevelsAndStopsAtTheEnds) {
  struct Case {
    double level, in, out;
  };
  const Case cases[] = {
      {1.0, 1.1, 0.9},
      {1.1, 1.25, 1.0},
      {0.3, 0.5, 0.3},
      {3.0, 3.0, 2.5},
      {5.0, 3.0, 3.0},
      {0.1, 0.3, 0.3},
      {1.05, 1.1, 1.0},        // between steps: the nearest one
                               // in each direction
      {1.0999999, 1.25, 1.0},  // a level WebKit rounded is still its step
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(zoom_in(c.level), c.in) << c.level;
    EXPECT_DOUBLE_EQ(zoom_out(c.level), c.out) << c.level;
  }
}

TEST(Find, CountsAroundTheMatchesBothWays) {
  FindCount count = found(3);
  EXPECT_EQ(label(count), "1 of 3");
  count = next(next(count));
  EXPECT_EQ(label(count), "3 of 3");
  EXPECT_EQ(label(next(count)), "1 of 3");
  EXPECT_EQ(label(previous(found(3))), "3 of 3");
  EXPECT_EQ(label(previous(next(found(3)))), "1 of 3");
  EXPECT_EQ(label(found(0)), "No matches");
  EXPECT_EQ(label(next(found(0))), "No matches");
  EXPECT_EQ(label(previous(found(0))), "No matches");
}

TEST(Fit, TheWindowOpensWithinTheWorkAreaFrameAndAllAndItsMinimumYields) {
  const Size wanted{1280, 820}, minimum{360, 560}, bar{0, 30};
  // A window manager's title bar and borders, in logical pixels.
  const Frame none{}, openbox{1, 1, 20, 1}, openbox_at_2x{1, 1, 10, 1};
  struct Case {
    const char* screen;
    std::optional<Size> area;
    Frame frame;
    Fit fit;
  };
  const Case cases[] = {
      {"1920x1080, panel 48", Size{1920, 1032}, none, {{1280, 820}, {360, 560}}},
      {"1920x1080 at 2x, panel 24", Size{960, 516}, none, {{960, 486}, {360, 486}}},
      {"exactly the window", Size{1280, 850}, none, {{1280, 820}, {360, 560}}},
      {"a phone-sized screen", Size{320, 480}, none, {{320, 450}, {320, 450}}},
      {"a nonsense area", Size{10, 10}, none, {{160, 120}, {160, 120}}},
      {"unknown", std::nullopt, none, {{1280, 820}, {360, 560}}},
      // The frame counts: a window as large as the area would put its bottom and its
      // borders off the screen.
      {"1920x1080 under a window manager", Size{1920, 1080}, openbox, {{1280, 820}, {360, 560}}},
      {"1920x1080 at 2x under a window manager",
       Size{960, 540},
       openbox_at_2x,
       {{958, 499}, {360, 499}}},
      {"exactly the window and its frame", Size{1282, 871}, openbox, {{1280, 820}, {360, 560}}},
      {"a pixel short of the window and its frame",
       Size{1281, 870},
       openbox,
       {{1279, 819}, {360, 560}}},
      {"a frame larger than the area",
       Size{320, 240},
       Frame{200, 200, 200, 200},
       {{160, 120}, {160, 120}}},
      {"a frame and no known area", std::nullopt, openbox, {{1280, 820}, {360, 560}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit(wanted, minimum, bar, c.frame, c.area), c.fit) << c.screen;
  }
}

// X11 gives the frame in device pixels; a part of a logical pixel is a whole one.
TEST(Fit, AFramesDevicePixelsRoundUpToLogicalOnes) {
  struct Case {
    Frame device;
    int scale;
    Frame frame;
  };
  const Case cases[] = {
      {{1, 1, 20, 1}, 1, {1, 1, 20, 1}},
      {{1, 1, 20, 1}, 2, {1, 1, 10, 1}},
      {{4, 4, 23, 4}, 2, {2, 2, 12, 2}},
      {{3, 3, 30, 3}, 3, {1, 1, 10, 1}},
      {{0, 0, 0, 0}, 2, {0, 0, 0, 0}},
      {{2, 2, 21, 2}, 0, {2, 2, 21, 2}},  // no scale known: taken as 1
      {{-1, 5, 5, 5}, 1, {0, 5, 5, 5}},   // nonsense from the window manager
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logical(c.device, c.scale), c.frame)
        << c.device.left << " " << c.device.top << " at " << c.scale;
  }
}

// The status overlay sits in the bottom left corner of the page, out of the pointer's way:
// in the other corner while the pointer is near it, and hidden while it is near both.
TEST(StatusCorner, TheOverlayKeepsOutOfThePointersWay) {
  const Size page{1280, 820}, overlay{400, 24}, wide{800, 24}, wider_than_the_page{2000, 24};
  // The left overlay's top is at 796: the pointer is near from 748 up, and from 448 across.
  struct Case {
    const char* pointer_at;
    Size overlay;
    std::optional<Point> pointer;
    Corner corner;
  };
  const Case cases[] = {
      {"nowhere known", overlay, std::nullopt, Corner::kLeft},
      {"the top of the page", overlay, Point{100, 100}, Corner::kLeft},
      {"the bottom left", overlay, Point{100, 810}, Corner::kRight},
      {"the bottom right", overlay, Point{1200, 810}, Corner::kLeft},
      {"just above the margin", overlay, Point{100, 747}, Corner::kLeft},
      {"the margin's top", overlay, Point{100, 748}, Corner::kRight},
      {"just right of the margin", overlay, Point{449, 810}, Corner::kLeft},
      {"the margin's right end", overlay, Point{448, 810}, Corner::kRight},
      {"the bottom middle, under a wide overlay", wide, Point{640, 810}, Corner::kNone},
      {"the top, with a wide overlay", wide, Point{640, 100}, Corner::kLeft},
      {"the bottom, under an overlay wider than the page", wider_than_the_page, Point{10, 810},
       Corner::kNone},
      {"below the page (off it)", overlay, Point{100, 900}, Corner::kLeft},
      {"left of the page (off it)", overlay, Point{-10, 810}, Corner::kLeft},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(status_corner(page, c.overlay, c.pointer), c.corner) << c.pointer_at;
  }
}

}  // namespace
}  // namespace zembu::window
