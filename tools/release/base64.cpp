/*
 * Encodes bytes as padded base64 in one pass: each whole group of three becomes four symbols, and
 * a tail of one or two bytes is completed with padding. Empty input gives an empty string.
 */
#include "base64.h"

#include <cstdint>

namespace zembu::release {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise widen to a
    // negative number and overwrite the higher bits of the group.
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16 |
                          static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                          static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[group >> 18 & 0x3f]);
    out.push_back(kAlphabet[group >> 12 & 0x3f]);
    out.push_back(kAlphabet[group >> 6 & 0x3f]);
    out.push_back(kAlphabet[group & 0x3f]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // "M" becomes "TQ==" and "Ma" becomes "TWE=": the missing bytes count as zero bits.
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[group >> 18 & 0x3f]);
    out.push_back(kAlphabet[group >> 12 & 0x3f]);
    out.push_back(rest == 2 ? kAlphabet[group >> 6 & 0x3f] : kPad);
    out.push_back(kPad);
  }
  return out;
}

}  // namespace zembu::release
