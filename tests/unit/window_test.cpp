// The window's habits without a window: menus and keys, zoom steps, the find count and the
// first size.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "window/commands.h"
#include "window/find.h"
#include "window/fit.h"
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

TEST(Fit, TheWindowOpensWithinTheWorkAreaAndItsMinimumYields) {
  const Size wanted{1280, 820}, minimum{360, 560}, bar{0, 30};
  struct Case {
    const char* screen;
    std::optional<Size> area;
    Fit fit;
  };
  const Case cases[] = {
      {"1920x1080, panel 48", Size{1920, 1032}, {{1280, 820}, {360, 560}}},
      {"1920x1080 at 2x, panel 24", Size{960, 516}, {{960, 486}, {360, 486}}},
      {"exactly the window", Size{1280, 850}, {{1280, 820}, {360, 560}}},
      {"a phone-sized screen", Size{320, 480}, {{320, 450}, {320, 450}}},
      {"a nonsense area", Size{10, 10}, {{160, 120}, {160, 120}}},
      {"unknown", std::nullopt, {{1280, 820}, {360, 560}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit(wanted, minimum, bar, c.area), c.fit) << c.screen;
  }
}

}  // namespace
}  // namespace zembu::window
