// The window's commands: the menus, what each item does and the keys that do the same.
// Plain tables, shared by every toolkit's window; the toolkit turns them into its menu
// model, actions and shortcuts.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace zembu::window {

// Who sees a key first. Most keys go to the page first, as in browsers, and run the window's
// action only when the page did not cancel them (an editor's own undo, a mail app's own
// search); the few that browsers keep from pages stay the window's.
enum class Taker {
  page_then_window,
  window,  // Ctrl+Q, Ctrl+W, F11 (and F10, the menu bar's own)
  // Cut, copy, paste and select all, which WebKit acts on after the page has seen them; back
  // and forward (Alt+Left, Alt+Right), which WebKit takes to scroll, and which the window's
  // own page script turns into history steps when the page leaves them.
  page,
};

// A key that runs an action, in GTK's accelerator syntax ("<Control>z", "F5").
struct Shortcut {
  std::string_view action;  // "app.quit", "win.reload", ...
  std::string_view keys;
  // For `Taker::page` the menu shows the key, but no shortcut takes it from the page.
  Taker first = Taker::page_then_window;
};

// Every key of the window, the first of each action being the one its menu item shows.
std::span<const Shortcut> shortcuts();
// The keys that run `action` by a shortcut (none of those the page handles alone).
std::vector<std::string_view> shortcut_keys(std::string_view action);
// The key the menu shows for `action`; empty when it has none.
std::string_view shown_key(std::string_view action);

// Each action that has keys, with the keys a shortcut takes, in the order of the table: none
// for an action whose keys the page handles alone (a toolkit that takes the keys its menus
// show must be told to leave those). An action's keys all have the same first taker.
struct Accelerators {
  std::string_view action;
  std::vector<std::string_view> keys;
  bool page_first = true;  // the window's action runs when the page leaves the key
};
std::vector<Accelerators> accelerators();

// One menu item; an empty label starts a new section. A label's "_" marks its mnemonic: the
// letter after it, underlined, opens the menu with Alt (or chooses the item in an open
// menu). Each menu's letters differ, and so do the menu bar's.
struct Item {
  std::string_view label;
  std::string_view action;
};
struct Menu {
  std::string_view label;
  std::span<const Item> items;
};
// The menu bar, left to right.
std::span<const Menu> menus();

// The window's own actions, by name ("win.<name>").
inline constexpr std::string_view kClose = "close";
inline constexpr std::string_view kUndo = "undo";
inline constexpr std::string_view kRedo = "redo";
inline constexpr std::string_view kCut = "cut";
inline constexpr std::string_view kCopy = "copy";
inline constexpr std::string_view kPaste = "paste";
inline constexpr std::string_view kSelectAll = "select-all";
inline constexpr std::string_view kFind = "find";
inline constexpr std::string_view kFindNext = "find-next";
inline constexpr std::string_view kFindPrevious = "find-previous";
inline constexpr std::string_view kReload = "reload";
inline constexpr std::string_view kZoomIn = "zoom-in";
inline constexpr std::string_view kZoomOut = "zoom-out";
inline constexpr std::string_view kZoomReset = "zoom-reset";
inline constexpr std::string_view kFullscreen = "fullscreen";
inline constexpr std::string_view kBack = "back";
inline constexpr std::string_view kForward = "forward";
inline constexpr std::string_view kMinimize = "minimize";
inline constexpr std::string_view kMaximize = "maximize";

}  // namespace zembu::window
