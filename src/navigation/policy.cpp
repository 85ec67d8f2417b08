/*
 * Decides what becomes of a navigation or a new-window request and leaves carrying it out to the
 * caller, which acts on the returned verdict. Navigations pass through the reveal, same-origin and
 * data: checks in turn; what is left, like every new window, is either handed to the system or
 * refused by scheme. No state is kept between calls. The length check works on raw text, so it can
 * run before an address is parsed.
 */
#include "navigation/policy.h"

#include <array>
#include <limits>

#include "base/format.h"
#include "downloads/texts.h"
#include "navigation/texts.h"

namespace zembu::policy {
namespace {

constexpr std::array<std::string_view, 4> kHandedSchemes = {"http", "https", "mailto", "tel"};
constexpr std::string_view kAboutScheme = "about";
constexpr std::string_view kBlankPath = "blank";

bool blank(const url::Url& url) {
  return url.scheme == kAboutScheme && !url.host && url.opaque_path && url.path.size() == 1 &&
         url.path.front() == kBlankPath && !url.query && !url.fragment;
}

Decision hand_off(const url::Url& url) {
  return {handed_off(url) ? Verdict::Browse : Verdict::Refuse};
}

}  // namespace

Decision navigation(const url::Origin& web_origin, const url::Url& url) {
  // Tested first, so a reveal address never reaches the hand-off; a malformed id cancels without a
  // refusal line.
  if (url.scheme == download::texts::kRevealScheme) {
    const auto id = reveal_id(url.pathname());
    return id ? Decision{Verdict::Reveal, *id} : Decision{Verdict::Cancel};
  }
  if (url::origin(url) == web_origin) return {Verdict::Allow};
  // A data: address goes on to the window, which never shows a data: document (it refuses
  // the response): only a link with a download attribute turns it into a saved file.
  if (url.scheme == kDataScheme) return {Verdict::Allow};
  return hand_off(url);
}

// Without the navigation exceptions, a data: or reveal address is refused here, and Allow is never
// returned.
Decision new_window(const url::Url& url) {
  return hand_off(url);
}

bool asks_for_new_window(const Gesture& gesture) {
  return gesture.link && gesture.button == kMiddleButton;
}

std::optional<download::Id> reveal_id(std::string_view path) {
  if (!path.empty() && path.front() == '+') path.remove_prefix(1);
  if (path.empty()) return std::nullopt;
  constexpr download::Id kMax = std::numeric_limits<download::Id>::max();
  download::Id id = 0;
  for (const char c : path) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<download::Id>(c - '0');
    // Tests before multiplying, so the id cannot wrap round to another download's: after
    // 1844674407370955161 a final 5 gives exactly the 64-bit maximum, while a 6 is rejected.
    if (id > (kMax - digit) / 10) return std::nullopt;
    id = id * 10 + digit;
  }
  return id;
}

std::optional<std::string_view> too_long(std::string_view address) {
  constexpr std::string_view kDataPrefix = "data:";
  bool data = address.size() >= kDataPrefix.size();
  for (std::size_t i = 0; data && i < kDataPrefix.size(); ++i) {
    // Setting bit 0x20 lowers ASCII letters and leaves ':' as it is, so "DATA:" gets the data
    // limit too.
    data = (address[i] | 0x20) == kDataPrefix[i];
  }
  if (data) {
    if (address.size() <= kMaxDataAddressLength) return std::nullopt;
    return navigation::texts::kDataAddressTooLong;
  }
  if (address.size() <= kMaxAddressLength) return std::nullopt;
  return navigation::texts::kAddressTooLong;
}

bool handed_off(const url::Url& url) {
  for (const std::string_view scheme : kHandedSchemes) {
    if (url.scheme == scheme) return true;
  }
  return blank(url);
}

std::string refusal(const url::Url& url) {
  return fill(navigation::texts::kSchemeNotHandedOff, {url.scheme});
}

std::string dialog_title(std::string_view address) {
  Result<url::Url> parsed = url::parse(address);
  if (!parsed) return std::string(navigation::texts::kDialogFromPage);
  const url::Origin from = url::origin(*parsed);
  if (from.opaque) return std::string(navigation::texts::kDialogFromPage);
  std::string host = from.host.serialize();
  // The port shows only when it differs from the scheme's default: https on 8443 adds ":8443", on
  // 443 nothing.
  if (from.port != url::default_port(from.scheme)) host += ":" + std::to_string(from.port);
  return fill(navigation::texts::kDialogFrom, {host});
}

}  // namespace zembu::policy
