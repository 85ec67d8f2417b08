// Strict standard base64 (RFC 4648 alphabet "A-Za-z0-9+/"), padding required: the length is a
// multiple of 4, '=' only as one or two final characters, and the bits that padding drops must
// be zero, so that every byte string has exactly one accepted encoding.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zembu::update::base64 {

// The decoded bytes, or the decoder's error text.
Result<std::string> decode(std::string_view text);

// The padded encoding of `bytes`.
std::string encode(std::string_view bytes);

}  // namespace zembu::update::base64
