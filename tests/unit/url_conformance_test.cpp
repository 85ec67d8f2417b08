// Runs every case of the URL conformance data (tests/data/wpt): the parser's href and
// components, the origin where a case gives one, failures, and the domain-to-ASCII step.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "url/origin.h"
#include "url/url.h"

namespace zembu::url {
namespace {

using nlohmann::json;

json load(const std::string& name) {
  std::ifstream file(std::string(ZEMBU_SOURCE_DIR) + "/tests/data/wpt/" + name);
  return json::parse(file);
}

// Our blob rule: a blob URL has the origin of the URL its path parses to, whatever that
// URL's scheme. The conformance data expects an opaque origin unless the inner URL is
// http(s); these are exactly the cases where the two differ, with the origin we give.
struct OriginDeviation {
  const char* input;
  const char* origin;
};
constexpr OriginDeviation kBlobOriginDeviations[] = {
    {"blob:blob:https://example.org/", "https://example.org"},
    {"blob:ftp://host/path", "ftp://host"},
    {"blob:ws://example.org/", "ws://example.org"},
    {"blob:wss://example.org/", "wss://example.org"},
};

const OriginDeviation* origin_deviation(const std::string& input) {
  for (const auto& deviation : kBlobOriginDeviations) {
    if (input == deviation.input) return &deviation;
  }
  return nullptr;
}

// Cases that cannot pass for a reason outside the parser.
struct Unreachable {
  const char* input;
  const char* reason;
};
// ICU 72 carries the IDNA mapping table of Unicode 15; these cases follow later tables.
constexpr const char* kUnicode15 = "ICU 72 has the Unicode 15 IDNA table";
constexpr Unreachable kToAsciiUnreachable[] = {
    {"look\u180Eout.net", "U+180E is disallowed there; ignored from Unicode 16"},
    {"look\u206Bout.net", "U+206B is disallowed there; ignored from Unicode 16"},
    {"\u04C0.com", "U+04C0 is disallowed there; mapped to U+04CF from Unicode 16"},
    {"\U0002F868.com", "U+2F868 is disallowed there; mapped to U+36FC from Unicode 16"},
    {"\u2183.com", "U+2183 is disallowed there; mapped to U+2184 from Unicode 16"},
    {"\u1E9E.com", "U+1E9E maps to \"ss\" there; to U+00DF from Unicode 16"},
    {"\u1E9E.foo.com", "U+1E9E maps to \"ss\" there; to U+00DF from Unicode 16"},
};

const Unreachable* unreachable(const std::string& input) {
  for (const auto& c : kToAsciiUnreachable) {
    if (input == c.input) return &c;
  }
  return nullptr;
}

std::string describe(const json& c) {
  return "input " + c["input"].dump() + " base " + c["base"].dump();
}

TEST(UrlConformance, UrlTestData) {
  int cases = 0, deviations = 0;
  for (const json& c : load("urltestdata.json")) {
    if (!c.is_object()) continue;  // comments
    ++cases;
    SCOPED_TRACE(describe(c));
    const std::string input = c["input"];
    std::optional<Url> base;
    if (c["base"].is_string()) {
      auto parsed = parse(c["base"].get<std::string>());
      ASSERT_TRUE(parsed.ok()) << parsed.error().message;
      base = std::move(parsed.value());
    }
    auto url = parse(input, base ? &*base : nullptr);
    if (c.value("failure", false)) {
      EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
      if (!url.ok()) {
        EXPECT_FALSE(url.error().message.empty());
      }
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(url->href(), c["href"]);
    EXPECT_EQ(url->protocol(), c["protocol"]);
    EXPECT_EQ(url->username, c["username"]);
    EXPECT_EQ(url->password, c["password"]);
    EXPECT_EQ(url->host_text(), c["host"]);
    EXPECT_EQ(url->hostname(), c["hostname"]);
    EXPECT_EQ(url->port_text(), c["port"]);
    EXPECT_EQ(url->pathname(), c["pathname"]);
    EXPECT_EQ(url->search(), c["search"]);
    EXPECT_EQ(url->hash(), c["hash"]);
    if (c.contains("origin")) {
      if (const auto* deviation = origin_deviation(input)) {
        ++deviations;
        EXPECT_EQ(origin(*url).serialize(), deviation->origin);
      } else {
        EXPECT_EQ(origin(*url).serialize(), c["origin"]);
      }
    }
    // The serialization parses back to itself.
    auto again = parse(url->href());
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->href(), url->href());
  }
  EXPECT_EQ(deviations, static_cast<int>(std::size(kBlobOriginDeviations)));
  std::cout << "urltestdata.json: " << cases << " cases run, " << deviations
            << " with our blob origin rule instead of the data's origin\n";
}

TEST(UrlConformance, ToAscii) {
  int cases = 0, skipped = 0;
  for (const json& c : load("toascii.json")) {
    if (!c.is_object()) continue;
    ++cases;
    const std::string input = c["input"];
    SCOPED_TRACE("input " + c["input"].dump());
    if (const auto* skip = unreachable(input)) {
      ++skipped;
      std::cout << "skipped " << c["input"].dump() << ": " << kUnicode15 << ", " << skip->reason
                << "\n";
      continue;
    }
    auto url = parse("https://" + input + "/x");
    auto ascii = domain_to_ascii(input);
    if (c["output"].is_null()) {
      EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
      EXPECT_FALSE(ascii.ok()) << "converted to " << *ascii;
      continue;
    }
    const std::string output = c["output"];
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(url->host_text(), output);
    EXPECT_EQ(url->hostname(), output);
    EXPECT_EQ(url->pathname(), "/x");
    EXPECT_EQ(url->href(), "https://" + output + "/x");
    ASSERT_TRUE(ascii.ok()) << ascii.error().message;
    EXPECT_EQ(*ascii, output);
  }
  EXPECT_EQ(skipped, static_cast<int>(std::size(kToAsciiUnreachable)));
  std::cout << "toascii.json: " << cases << " cases, " << cases - skipped << " run, " << skipped
            << " skipped\n";
}

}  // namespace
}  // namespace zembu::url
