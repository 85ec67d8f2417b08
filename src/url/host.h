// The host parser: IPv6 in brackets, opaque hosts of non-special URLs, and domains (through
// domain to ASCII) that become IPv4 addresses when their last label is a number.
#pragma once

#include <string_view>

#include "base/result.h"
#include "url/url.h"

namespace zembu::url {

// Parses the host text of a URL; not_special: the URL's scheme is not a special one.
Result<Host> parse_host(std::string_view input, bool not_special);

Result<std::uint32_t> parse_ipv4(std::string_view input);
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);

bool forbidden_host_code_point(unsigned char c);
bool forbidden_domain_code_point(unsigned char c);

}  // namespace zembu::url
