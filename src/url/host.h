// The host parser: IPv6 in brackets, opaque hosts of non-special URLs, and domains (through
// domain to ASCII) that become IPv4 addresses when their last label is a number.
#pragma once

#include <string_view>

#include "base/result.h"
#include "url/percent.h"
#include "url/url.h"

namespace zembu::url {

// Parses the host text of a URL; not_special: the URL's scheme is not a special one.
Result<Host> parse_host(std::string_view input, bool not_special);

Result<std::uint32_t> parse_ipv4(std::string_view input);
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);

// The forbidden host code points, and the forbidden domain code points: those plus the
// other C0 controls, '%' and DEL.
inline constexpr ByteSet kForbiddenHost =
    ByteSet::of(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
inline constexpr ByteSet kForbiddenDomain{
    kForbiddenHost,
    "\x01\x02\x03\x04\x05\x06\x07\x08\x0B\x0C\x0E\x0F\x10\x11\x12\x13\x14\x15\x16"
    "\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F%\x7F"};

}  // namespace zembu::url
