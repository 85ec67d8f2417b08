// Standard base64 (RFC 4648 alphabet, with padding), the encoding of signature texts.
#pragma once

#include <string>
#include <string_view>

namespace zembu::release {

std::string base64_encode(std::string_view bytes);

}  // namespace zembu::release
