/*
 * Holds the tables of keyboard shortcuts and menus, and answers lookups on them. Both name actions
 * by the same strings, such as "win.copy", which is what ties a menu item to its keys. The lookups
 * scan kShortcuts from the top, so its order shows in their results. Nothing changes at run time:
 * the spans and string views handed out refer to constant tables and literals, and stay valid for
 * the whole program.
 */
#include "window/commands.h"

#include <algorithm>
#include <iterator>

namespace zembu::window {
namespace {

// An action with several keys has one entry for each, and the first is the one shown_key()
// returns. Entries of one action should agree on the Taker, since accelerators() takes its flag
// from the first.
constexpr Shortcut kShortcuts[] = {
    {"app.quit", "<Control>q", Taker::window},
    {"win.close", "<Control>w", Taker::window},
    {"win.undo", "<Control>z"},
    {"win.redo", "<Control><Shift>z"},
    {"win.redo", "<Control>y"},
    {"win.cut", "<Control>x", Taker::page},
    {"win.copy", "<Control>c", Taker::page},
    {"win.paste", "<Control>v", Taker::page},
    {"win.select-all", "<Control>a", Taker::page},
    {"win.find", "<Control>f"},
    {"win.find-next", "<Control>g"},
    {"win.find-next", "F3"},
    {"win.find-previous", "<Control><Shift>g"},
    {"win.find-previous", "<Shift>F3"},
    {"win.reload", "<Control>r"},
    {"win.reload", "F5"},
    {"win.zoom-in", "<Control>plus"},
    {"win.zoom-in", "<Control>equal"},
    {"win.zoom-in", "<Control>KP_Add"},
    {"win.zoom-out", "<Control>minus"},
    {"win.zoom-out", "<Control>KP_Subtract"},
    {"win.zoom-reset", "<Control>0"},
    {"win.zoom-reset", "<Control>KP_0"},
    {"win.fullscreen", "F11", Taker::window},
    {"win.back", "<Alt>Left", Taker::page},
    {"win.forward", "<Alt>Right", Taker::page},
};

constexpr Item kApp[] = {{"_About Zembu", "app.about"}, {"", ""}, {"_Quit", "app.quit"}};
constexpr Item kFile[] = {{"_Close Window", "win.close"}};
constexpr Item kEdit[] = {{"_Undo", "win.undo"},
                          {"_Redo", "win.redo"},
                          {"", ""},
                          {"Cu_t", "win.cut"},
                          {"_Copy", "win.copy"},
                          {"_Paste", "win.paste"},
                          {"Select _All", "win.select-all"},
                          {"", ""},
                          {"_Find…", "win.find"},
                          {"Find _Next", "win.find-next"},
                          {"Find Pre_vious", "win.find-previous"}};
constexpr Item kView[] = {{"_Back", "win.back"},
                          {"_Forward", "win.forward"},
                          {"_Reload", "win.reload"},
                          {"", ""},
                          {"Zoom _In", "win.zoom-in"},
                          {"Zoom _Out", "win.zoom-out"},
                          {"_Actual Size", "win.zoom-reset"},
                          {"", ""},
                          {"F_ull Screen", "win.fullscreen"}};
// The minimize and maximize actions have no entry in kShortcuts, so shown_key() gives an empty
// view for them.
constexpr Item kWindow[] = {{"Mi_nimize", "win.minimize"},
                            {"Ma_ximize", "win.maximize"},
                            {"", ""},
                            {"_Close Window", "win.close"}};
constexpr Menu kMenus[] = {
    {"_Zembu", kApp}, {"_File", kFile}, {"_Edit", kEdit}, {"_View", kView}, {"_Window", kWindow}};

}  // namespace

std::span<const Shortcut> shortcuts() {
  return kShortcuts;
}

// Leaves out the keys marked Taker::page: "win.find-next" gives "<Control>g" and "F3", but
// "win.copy" gives nothing, just like an unknown action.
std::vector<std::string_view> shortcut_keys(std::string_view action) {
  std::vector<std::string_view> keys;
  for (const Shortcut& s : kShortcuts) {
    if (s.action == action && s.first != Taker::page) keys.push_back(s.keys);
  }
  return keys;
}

// Unlike shortcut_keys(), this includes Taker::page entries, so "win.copy" gives "<Control>c". For
// "win.zoom-in" it is "<Control>plus", the first of three.
std::string_view shown_key(std::string_view action) {
  const auto* found = std::find_if(std::begin(kShortcuts), std::end(kShortcuts),
                                   [action](const Shortcut& s) { return s.action == action; });
  return found == std::end(kShortcuts) ? std::string_view{} : found->keys;
}

// Merges the table into one entry per action, in order of first appearance.
std::vector<Accelerators> accelerators() {
  std::vector<Accelerators> all;
  for (const Shortcut& s : kShortcuts) {
    auto same = [&s](const Accelerators& a) { return a.action == s.action; };
    auto found = std::find_if(all.begin(), all.end(), same);
    // The entry is made before the Taker::page test, so "win.copy" is listed with no keys and a
    // true flag, while "app.quit" has its key and false. insert() may move the vector's storage,
    // so found takes the iterator it returns.
    if (found == all.end()) found = all.insert(all.end(), {s.action, {}, s.first != Taker::window});
    if (s.first != Taker::page) found->keys.push_back(s.keys);
  }
  return all;
}

std::span<const Menu> menus() {
  return kMenus;
}

}  // namespace zembu::window
