// The navigation policy of the main window: which addresses stay in it, which go to the
// system, and which ask the shell to reveal a saved download. Pure: no I/O, no toolkit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "downloads/id.h"
#include "url/origin.h"
#include "url/url.h"

namespace zembu::policy {

// Addresses longer than their limit are refused before they are parsed: 2 MiB, and 64 MiB
// for a data: address, which is how a page saves a file it made (the parser takes about
// half a second for 64 MiB, on the main thread).
inline constexpr std::size_t kMaxAddressLength = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxDataAddressLength = 64 * 1024 * 1024;
// Why `address` is refused before it is parsed (the error text of its line); none when its
// length is within its limit.
std::optional<std::string_view> too_long(std::string_view address);

// The scheme of the addresses a page saves files it made with (and whose documents the
// window never shows).
inline constexpr std::string_view kDataScheme = "data";

enum class Verdict {
  Allow,   // the navigation stays in the window
  Cancel,  // cancelled, and nothing else happens
  Reveal,  // cancelled; the saved download `id` is shown in its folder, if there is one
  Browse,  // cancelled; the address is handed to the system's open command
  Refuse,  // cancelled; the address may not go to the system (see `refusal`), which is reported
};

struct Decision {
  Verdict verdict = Verdict::Cancel;
  download::Id id = 0;  // Reveal only

  friend bool operator==(const Decision&, const Decision&) = default;
};

// A navigation of any frame to `url`, for a window that keeps to `web_origin`. A data: URL
// is allowed: the window never shows a data: document, so it can only become a download.
Decision navigation(const url::Origin& web_origin, const url::Url& url);
// A request for a new window: never granted, the address goes to the system if it may.
Decision new_window(const url::Url& url);

// How the user started a navigation, as far as the policy cares.
struct Gesture {
  bool link = false;    // a link was activated (clicked, or Enter on it)
  unsigned button = 0;  // the mouse button: 1 primary, 2 middle, 3 secondary; 0 for a key
};
inline constexpr unsigned kMiddleButton = 2;
// Whether a navigation is really a request for a new window: a middle click on a link,
// which a browser opens in a new tab and so never in the page the user is working in.
bool asks_for_new_window(const Gesture& gesture);

// The download id of a reveal URL's path: an optional "+" and one or more ASCII digits,
// within the range of an unsigned 64-bit number. Anything else is none.
std::optional<download::Id> reveal_id(std::string_view path);

// Whether the system's open command may be handed `url`: http, https, mailto and tel URLs
// and the exact address "about:blank". Other schemes (file, custom schemes of installed
// programs) could open or run local programs, so they stay here.
bool handed_off(const url::Url& url);
// Why `url` is not handed to the system, the error text of its failure line.
std::string refusal(const url::Url& url);

// The title of a dialog that the page at `address` opens: its origin's host, with the port
// when it is not the scheme's default, "says" ("127.0.0.1:28089 says"), and never the path
// or the query, which may hold anything; "This page says" for an opaque origin or an
// address that does not parse.
std::string dialog_title(std::string_view address);

}  // namespace zembu::policy
