// The page environment's scripts, as text: the bootstrap that offers the command channel
// as `window.zembu.invoke(command, args)` to documents of the web origin (and reports
// their focused link on it, for the window's status, page_environment/link.h), and the
// replacements of web notifications and printing that forward to it. The web view puts
// them into every document of its top frame at document start, in the order given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zembu::page_environment {

// `text` as a JavaScript string literal in single quotes, with quotes, backslashes and
// line breaks escaped.
std::string quoted(std::string_view text);

// Every `slot` in `text` replaced by `value`.
std::string fill_slot(std::string_view text, std::string_view slot, std::string_view value);

// The scripts for one view: the bootstrap, which holds the view's `token` and offers the
// channel only in a document whose address and own origin are both `origin` (the
// serialized web origin), then the notification and print replacements, which need it.
std::vector<std::string> scripts(std::string_view token, std::string_view origin);

// The world of the window's own script, apart from the page's scripts.
inline constexpr std::string_view kWindowWorld = "zembu-window";
// The window's own script in every frame, for what WebKit does otherwise than a browser:
// - Alt+Left and Alt+Right go back and forward when the page did not cancel the key (read
//   once every listener has run). WebKit takes these keys to scroll, so the window never
//   gets them back.
// - A copy or cut with nothing selected leaves the clipboard as it was. WebKit would write
//   its own empty data there; cancelled first, the event still lets a page handler put its
//   own data on the clipboard.
// Only the user's own keys and copies count, never events a page makes.
extern const std::string_view kWindowScript;

}  // namespace zembu::page_environment
