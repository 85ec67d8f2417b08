// The navigation policy's fixed texts, defined once: the error texts of the lines that a
// refused address gets ("Could not open {} in the browser: {}", handoff/texts.h), "{}"
// standing for the value.
#pragma once

#include <string_view>

namespace zembu::navigation::texts {

inline constexpr std::string_view kSchemeNotHandedOff = "the scheme {} is not handed to the system";
inline constexpr std::string_view kAddressTooLong = "the address is longer than 2 MiB";
inline constexpr std::string_view kDataAddressTooLong = "the data: address is longer than 64 MiB";

// Who a page's dialog (alert, confirm, prompt, "leave page?") comes from.
inline constexpr std::string_view kDialogFrom = "{} says";
inline constexpr std::string_view kDialogFromPage = "This page says";

}  // namespace zembu::navigation::texts
