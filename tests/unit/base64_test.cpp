// Strict base64: the RFC 4648 vectors both ways, and every malformed input refused with the
// decoder's text.
#include <gtest/gtest.h>

#include <string>

#include "update/verify/base64.h"

namespace zembu::update {
namespace {

TEST(Base64, RoundTripsTheRfcVectors) {
  // The last vector reaches both "/" and "+": the bytes 00 FF FE split into the six-bit values 0,
  // 15, 63 and 62, which are "AP/+". Its length is given because the leading zero byte would
  // otherwise end the string.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe>?", 5), "AP/+Pj8="}};
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64::encode(bytes), text);
    Result<std::string> decoded = base64::decode(text);
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, bytes);
  }
}

struct Rejected {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::string text;
  std::string error;
};

class Base64Rejects : public testing::TestWithParam<Rejected> {};

// The whole message is compared, so the byte value and the offset in it are part of what the
// decoder promises.
TEST_P(Base64Rejects, WithTheDecodersText) {
  Result<std::string> decoded = base64::decode(GetParam().text);
  ASSERT_FALSE(decoded.ok()) << GetParam().text;
  EXPECT_EQ(decoded.error().message, GetParam().error);
}

// Some texts have two faults and so fix the order of the checks: "Zm9v\n" has five bytes, yet the
// foreign symbol is reported, not the length, while "Zm8==" is refused for its length before its
// padding. In "Zm9=" the 9 has the value 61, binary 111101, whose last two bits belong to no byte
// and must be zero; "Zh==" leaves four such bits, 0001.
INSTANTIATE_TEST_SUITE_P(
    Texts, Base64Rejects,
    testing::Values(
        Rejected{"url_alphabet", "Zm9v-_==", "Invalid base64 symbol (byte 45) at offset 4."},
        Rejected{"line_end", "Zm9v\n", "Invalid base64 symbol (byte 10) at offset 4."},
        Rejected{"carriage_return", "Zm9v\r\nZm9v", "Invalid base64 symbol (byte 13) at offset 4."},
        Rejected{"blank", "Zm 9v", "Invalid base64 symbol (byte 32) at offset 2."},
        Rejected{"not_ascii", "Zm9\xC3\xA9", "Invalid base64 symbol (byte 195) at offset 3."},
        Rejected{"missing_padding", "Zm8",
                 "Invalid base64 input length: it must be a multiple of 4."},
        Rejected{"missing_padding_two", "Zg",
                 "Invalid base64 input length: it must be a multiple of 4."},
        Rejected{"single_symbol", "Z", "Invalid base64 input length: it must be a multiple of 4."},
        Rejected{"short_padding",
                 "Zg=", "Invalid base64 input length: it must be a multiple of 4."},
        Rejected{"padding_inside", "Zg==Zm9v", "Invalid base64 padding."},
        Rejected{"padding_then_data", "Zm=v", "Invalid base64 padding."},
        Rejected{"three_pads", "Z===", "Invalid base64 padding."},
        Rejected{"only_padding", "====", "Invalid base64 padding."},
        Rejected{"extra_padding",
                 "Zm8==", "Invalid base64 input length: it must be a multiple of 4."},
        Rejected{"nonzero_bits_one_pad", "Zm9=",
                 "Invalid base64 symbol (byte 57) at offset 2: its unused bits are not zero."},
        Rejected{"nonzero_bits_two_pads", "Zh==",
                 "Invalid base64 symbol (byte 104) at offset 1: its unused bits are not zero."}),
    [](const testing::TestParamInfo<Rejected>& info) { return info.param.name; });

}  // namespace
}  // namespace zembu::update
