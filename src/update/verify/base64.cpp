/*
 * Converts between raw bytes and padded base64 text. decode() first rejects stray symbols through
 * a 256-entry table built at compile time, then checks padding and length, and only then turns
 * symbols into bytes. encode() works on three-byte groups and has a separate ending for one or two
 * left-over bytes. Nothing is kept between calls.
 */
#include "update/verify/base64.h"

#include <array>
#include <cstdint>

#include "base/format.h"
#include "update/verify/texts.h"

namespace zembu::update::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 0xFF;

// The inverse of kAlphabet, indexed by byte value: 'A' gives 0, '/' gives 63, and every other
// byte, '=' included, keeps kInvalid.
constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}

constexpr std::array<std::uint8_t, 256> kValues = make_values();

// Without the cast, a byte above 127 would be a negative index where char is signed.
std::uint8_t value_of(char c) {
  return kValues[static_cast<unsigned char>(c)];
}

Error symbol_error(std::string_view text, std::string_view text_with_slots, std::size_t offset) {
  auto byte = static_cast<unsigned char>(text[offset]);
  return Error{fill(text_with_slots, {std::to_string(byte), std::to_string(offset)})};
}

}  // namespace

Result<std::string> decode(std::string_view text) {
  // Symbols first, so that a stray character (a line end, a blank) is named with its offset.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != kPad && value_of(text[i]) == kInvalid) {
      return symbol_error(text, texts::kBase64InvalidSymbol, i);
    }
  }
  std::size_t data_end = text.find_last_not_of(kPad) + 1;  // npos + 1 == 0 for all padding
  std::size_t padding = text.size() - data_end;
  // Refuses a '=' among the data symbols, so the decoding loop below never meets kInvalid.
  if (text.substr(0, data_end).find(kPad) != std::string_view::npos) {
    return Error{std::string(texts::kBase64InvalidPadding)};
  }
  if (text.size() % 4 != 0) return Error{std::string(texts::kBase64InvalidLength)};
  if (padding > 2) return Error{std::string(texts::kBase64InvalidPadding)};

  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < data_end; ++i) {
    // Used-up bits may shift out of the top, as no more than 12 are pending. "TQ==" gives 19 and
    // 16, so 1232: 1232 >> 4 is 77, 'M', and four zero bits remain.
    bits = (bits << 6) | value_of(text[i]);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  // With padding, 2 or 4 bits are left over; they must be zero.
  if (bit_count > 0 && (bits & ((1u << bit_count) - 1)) != 0) {
    // "TR==" leaves 1 instead of 0, and the error names the 'R' at offset 1.
    return symbol_error(text, texts::kBase64TrailingBits, data_end - 1);
  }
  return out;
}

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16 |
                          static_cast<unsigned char>(bytes[i + 1]) << 8 |
                          static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += kAlphabet[group >> 6 & 63];
    out += kAlphabet[group & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    // One left-over byte needs two symbols, two need three: "M" becomes "TQ==", "Ma" becomes
    // "TWE=".
    out += rest == 2 ? kAlphabet[group >> 6 & 63] : kPad;
    out += kPad;
  }
  return out;
}

}  // namespace zembu::update::base64
