/*
 * Collects kernel random bytes until the array is full, then spells each in hex, high half first.
 */
#include "base/random.h"

#include <sys/random.h>

#include <array>
#include <cstddef>

namespace zembu::random {

std::string token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    // A short or interrupted call just leaves the loop more to ask for.
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0xf];
  }
  return text;
}

}  // namespace zembu::random
