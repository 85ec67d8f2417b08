/*
 * Substitutes arguments into fixed texts and, separately, makes arbitrary bytes printable. `fill`
 * does the substitution; `report` and `os_error` are thin layers on it. Arguments go in unchanged,
 * because escaping is done by `one_line` alone, which walks its input one UTF-8 sequence at a
 * time.
 */
#include "base/format.h"

#include <cstdio>
#include <cstring>

#include "base/utf8.h"

namespace zembu {
namespace {

constexpr std::string_view kOsError = "{} (os error {})";

void append_escaped(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

// The length of the UTF-8 sequence that `lead` opens; 0 when no sequence starts with it.
std::size_t sequence_length(unsigned char lead) {
  // C0 and C1 could only open overlong forms, and leads above F4 only values past U+10FFFF.
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

}  // namespace

std::string fill(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(text.size() + 64);
  auto next = args.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '}') {
      // Only `text` is scanned, so a "{}" inside an argument is copied, not filled. Surplus
      // arguments are dropped.
      if (next != args.end()) out.append(*next++);
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void report(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string line = fill(text, args);
  line.push_back('\n');
  // The line end is already in the buffer, so text and line end go out in one call.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7f) {
        append_escaped(out, byte);
      } else {
        out += text[i];
      }
      ++i;
      continue;
    }
    std::size_t length = sequence_length(byte);
    // Only the lead is consumed here. A cut-off E2 82 at the end becomes "\xe2\x82", because 82
    // then fails as a lead itself.
    if (length == 0 || text.size() - i < length || !utf8::valid(text.substr(i, length))) {
      append_escaped(out, byte);
      ++i;
      continue;
    }
    // U+0080 to U+009F, the C1 controls: C2 80 to C2 9F.
    bool c1 = byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    for (std::size_t k = i; k < i + length; ++k) {
      if (c1) {
        append_escaped(out, static_cast<unsigned char>(text[k]));
      } else {
        out += text[k];
      }
    }
    i += length;
  }
  return out;
}

std::string os_error(int error) {
  char buffer[256];
  // This form of strerror_r returns the text, which need not lie in `buffer`.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return fill(kOsError, {text, std::to_string(error)});
}

}  // namespace zembu
