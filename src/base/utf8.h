// UTF-8 checks and the decoder's replacement of ill-formed sequences.
#pragma once

#include <string>
#include <string_view>

namespace zembu::utf8 {

// True when `bytes` is well-formed UTF-8.
bool valid(std::string_view bytes);

// `bytes` with each maximal ill-formed subpart replaced by one U+FFFD, as a UTF-8 decoder
// does (WHATWG Encoding, Unicode's "best practice").
std::string lossy(std::string_view bytes);

// The longest start of `text` of at most `max` bytes that does not end inside a UTF-8
// sequence (it never stops before a continuation byte).
std::string_view head(std::string_view text, std::size_t max);
// The longest end of `text` of at most `max` bytes that does not begin inside a UTF-8
// sequence.
std::string_view tail(std::string_view text, std::size_t max);

}  // namespace zembu::utf8
