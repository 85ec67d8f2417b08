// The focused link's address, as the window's own script reports it for the window's
// status (the address of the link under the pointer comes from WebKit itself). The script
// reads the link in the window's script world, where the page's scripts cannot redefine
// what a link is or where it goes; what it reports is still only shown once it checks out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zembu::page_environment {

// The longest address shown, in bytes: the status is one line, and an address past this is
// not one a person reads.
inline constexpr std::size_t kMaxLinkAddress = 4096;

// The address to show for a reported link: its serialization when it is an absolute http or
// https URL no longer than kMaxLinkAddress, before and after; none otherwise.
std::optional<std::string> link_address(std::string_view reported);

}  // namespace zembu::page_environment
