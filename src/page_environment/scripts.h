// The page environment's scripts, as text: the bootstrap that offers the command channel
// as `window.zembu.invoke(command, args)` to documents of the web origin, and the
// replacements of web notifications and printing that forward to it, which the web view
// puts into every document of its top frame at document start, in the order given; and
// the window's own scripts, in a world of their own that the page's scripts cannot reach:
// the end of the command channel, which alone posts to the app (the commands, and the
// focused link for the window's status, page_environment/link.h), and the key and copy
// script.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zembu::page_environment {

// `text` as a JavaScript string literal in single quotes, with quotes, backslashes and
// line breaks escaped.
std::string quoted(std::string_view text);

// Every `slot` in `text` replaced by `value`.
std::string fill_slot(std::string_view text, std::string_view slot, std::string_view value);

// The longest command name a page's call passes on; a longer one is cut to it.
inline constexpr std::size_t kMaxCommand = 4096;
// The most command names in one message to the app; one message is on its way at a time.
inline constexpr std::size_t kBatch = 64;
// The least time between two reports of the focused link, in milliseconds.
inline constexpr int kFocusGapMs = 250;

// The page's scripts for one view: the bootstrap, which offers the channel only in a
// document whose address and own origin are both `origin` (the serialized web origin),
// then the notification and print replacements, which need it.
std::vector<std::string> scripts(std::string_view origin);

// The world of the window's own scripts, apart from the page's scripts. The app's message
// handler is in this world alone.
inline constexpr std::string_view kWindowWorld = "zembu-window";

// The window's end of the command channel, for its world in the top frame: it passes the
// command names of `window.zembu.invoke` calls in a document of `origin` to the app and
// hands back the answers, and reports the focused link of any document, read in its own
// world, at most once every kFocusGapMs and only when it changed: `{ link }`, an address or
// null. The commands go as `{ commands: [name, ...] }` (at most kBatch), answered by a list
// of refusal texts, one for each.
std::string channel_script(std::string_view origin);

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
