/*
 * Decodes through `step`, which judges the sequence at an offset and says how far to advance.
 * `valid` stops at the first bad result, while `lossy` goes on and substitutes. `head` and `tail`
 * do not decode: they only move a cut off continuation bytes, so ill-formed text stays ill-formed.
 */
#include "base/utf8.h"

#include <cstddef>

namespace zembu::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct Step {
  std::size_t length;  // of the sequence, or of the maximal ill-formed subpart (at least 1)
  bool valid;
};

// The sequence that starts at bytes[i].
Step step(std::string_view bytes, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = at(i);
  if (lead < 0x80) return {1, true};
  std::size_t want = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    want = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    want = 3;
    // The narrowed ranges keep out overlong forms (E0, F0), surrogates (ED) and values above
    // U+10FFFF (F4).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    want = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t n = 1;
  while (n < want && i + n < bytes.size()) {
    const unsigned char b = at(i + n);
    if (b < low || b > high) break;
    // Only the first continuation byte has a narrowed range.
    low = 0x80;
    high = 0xBF;
    ++n;
  }
  // E2 82 41 gives {2, false}: 41 is not consumed and starts the next step.
  return {n, n == want};
}

}  // namespace

bool valid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Step s = step(bytes, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const Step s = step(bytes, i);
    if (s.valid) {
      out.append(bytes.substr(i, s.length));
    } else {
      out.append(kReplacement);
    }
    i += s.length;
  }
  return out;
}

namespace {

bool continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string_view head(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte left out. For 61 C3 A9 and a `max` of 2 it is A9, so the cut moves
  // back to 1 and only 61 remains.
  std::size_t end = max;
  while (end > 0 && continuation(text[end])) --end;
  return text.substr(0, end);
}

std::string_view tail(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // Moving forward shortens the result, down to empty if only continuation bytes follow.
  std::size_t start = text.size() - max;
  while (start < text.size() && continuation(text[start])) ++start;
  return text.substr(start);
}

}  // namespace zembu::utf8
