// Random tokens from the kernel's random source, for secrets that name a channel or an
// address only the window's own code may use.
#pragma once

#include <string>

namespace zembu::random {

// 16 random bytes as 32 lowercase hex digits.
std::string token();

}  // namespace zembu::random
