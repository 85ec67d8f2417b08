// Percent-encode sets and percent-encoding/decoding of UTF-8 text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zembu::url {

// A set of bytes: a percent-encode set, or a class of bytes the parser looks for. Every
// percent-encode set holds every byte outside printable ASCII, so encoding UTF-8 byte by
// byte is the same as encoding its code points.
class ByteSet {
 public:
  constexpr ByteSet(const ByteSet& base, std::string_view extra) : bits_(base.bits_) {
    for (char c : extra) set(static_cast<unsigned char>(c));
  }
  static constexpr ByteSet c0_control() { return ByteSet(); }
  // A set of exactly the given bytes.
  static constexpr ByteSet of(std::string_view bytes) {
    ByteSet result(Empty{});
    for (char c : bytes) result.set(static_cast<unsigned char>(c));
    return result;
  }

  constexpr bool contains(unsigned char c) const { return (bits_[c >> 6] >> (c & 63)) & 1; }

 private:
  struct Empty {};
  constexpr explicit ByteSet(Empty) {}
  constexpr ByteSet() {
    for (int c = 0; c < 256; ++c) {
      if (c < 0x20 || c > 0x7e) set(static_cast<unsigned char>(c));
    }
  }
  constexpr void set(unsigned char c) { bits_[c >> 6] |= std::uint64_t{1} << (c & 63); }

  std::array<std::uint64_t, 4> bits_{};
};

inline constexpr ByteSet kC0ControlSet = ByteSet::c0_control();
inline constexpr ByteSet kFragmentSet{kC0ControlSet, " \"<>`"};
inline constexpr ByteSet kQuerySet{kC0ControlSet, " \"#<>"};
inline constexpr ByteSet kSpecialQuerySet{kQuerySet, "'"};
inline constexpr ByteSet kPathSet{kQuerySet, "?^`{}"};
inline constexpr ByteSet kUserinfoSet{kPathSet, "/:;=@[\\]|"};
inline constexpr ByteSet kComponentSet{kUserinfoSet, "$%&+,"};

// The bytes that end a run of bytes the parser copies as they are: those to encode, and
// those that end the current part of the URL.
inline constexpr ByteSet kPathRunEnd{kPathSet, "/\\?#"};
inline constexpr ByteSet kQueryRunEnd{kQuerySet, "#"};
inline constexpr ByteSet kSpecialQueryRunEnd{kSpecialQuerySet, "#"};
inline constexpr ByteSet kOpaquePathRunEnd{kC0ControlSet, " ?#"};

// Appends c to out, percent-encoded ("%XX", upper-case hex) when the set holds it.
inline void append_encoded(std::string& out, unsigned char c, const ByteSet& set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!set.contains(c)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
  out.append(escaped, 3);
}

inline void append_encoded(std::string& out, std::string_view text, const ByteSet& set) {
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
}

// Decodes each "%XX" with two hex digits; other bytes, and '%' not followed by two hex
// digits, stay as they are.
std::string percent_decode(std::string_view text);

}  // namespace zembu::url
