// The release manifest: both shapes, what is refused and with which text.
#include <gtest/gtest.h>

#include <string>

#include "update/check/manifest.h"

namespace zembu::update {
namespace {

// Joins the two stages, JSON parsing and manifest reading, and passes on the error of whichever
// fails first. A test that uses it can therefore meet the messages of either stage; the limit
// tests further down call read_json directly, as a bare array is valid JSON but no manifest.
Result<Manifest> manifest(std::string_view body) {
  Result<Json> json = read_json(body);
  if (!json) return json.error();
  return read_manifest(*json);
}

// One complete platform entry, spliced into the `platforms` map below. Its url is already in
// normal form, so it is expected back unchanged.
constexpr const char* kEntry = R"({"url":"https://dl.example/z.tar.gz","signature":"c2ln"})";

// One refused body. `name` becomes part of the generated test's name, so it must be unique in the
// list and hold only letters, digits and underscores.
struct Refused {
  const char* name;
  std::string body;
  std::string error;  // the whole text, or its fixed start when the URL or version parser's
                      // own words follow (a text ending in ": ")
};

class ManifestRefuses : public testing::TestWithParam<Refused> {};

TEST_P(ManifestRefuses, WithTheExactText) {
  Result<Manifest> read = manifest(GetParam().body);
  ASSERT_FALSE(read.ok());
  const std::string& expected = GetParam().error;
  // The ending of the expected text picks the comparison. "invalid value for `version`: 0.2: " is
  // matched as a start, while the `pub_date` text, which ends in the refused date itself, must
  // match in full.
  if (expected.ends_with(": ")) {
    EXPECT_TRUE(read.error().message.starts_with(expected)) << read.error().message;
    // The start alone is not enough: the parser's reason has to follow it.
    EXPECT_GT(read.error().message.size(), expected.size());
  } else {
    EXPECT_EQ(read.error().message, expected);
  }
}

// `name` stands in for `version`, so a body with both is refused as a duplicate `version`, even
// when the values agree. The same gap reads differently in the two shapes: a flat body without a
// url gives "the `url` field was not set on the updater response", a platform entry without one
// gives "missing field `url`".
INSTANTIATE_TEST_SUITE_P(
    Bodies, ManifestRefuses,
    testing::Values(
        Refused{"empty_object", "{}", "missing field `version`"},
        Refused{"not_an_object", "[1]", "invalid type for `the release`: expected an object"},
        Refused{"version_and_name",
                R"({"version":"1.0.0","name":"1.0.0","url":"https://a/","signature":"s"})",
                "duplicate field `version`"},
        Refused{"duplicate_key",
                R"({"version":"1.0.0","version":"1.0.1","url":"https://a/","signature":"s"})",
                "duplicate field `version`"},
        Refused{
            "duplicate_key_in_entry",
            R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/","url":"https://b/","signature":"s"}}})",
            "duplicate field `url`"},
        Refused{"two_numbers", R"({"version":"0.2","url":"https://a/","signature":"s"})",
                "invalid value for `version`: 0.2: "},
        Refused{"version_not_text", R"({"version":2,"url":"https://a/","signature":"s"})",
                "invalid type for `version`: expected a string"},
        Refused{"flat_without_url", R"({"version":"1.0.0","signature":"s"})",
                "the `url` field was not set on the updater response"},
        Refused{"flat_without_signature", R"({"version":"1.0.0","url":"https://a/"})",
                "the `signature` field was not set on the updater response"},
        Refused{"flat_relative_url", R"({"version":"1.0.0","url":"/z.tar.gz","signature":"s"})",
                "invalid value for `url`: "},
        Refused{
            "bad_pub_date",
            R"({"version":"1.0.0","pub_date":"2026-13-01T00:00:00Z","url":"https://a/","signature":"s"})",
            "invalid value for `pub_date`: 2026-13-01T00:00:00Z"},
        Refused{"notes_not_text",
                R"({"version":"1.0.0","notes":5,"url":"https://a/","signature":"s"})",
                "invalid type for `notes`: expected a string"},
        Refused{"platforms_not_object", R"({"version":"1.0.0","platforms":[]})",
                "invalid type for `platforms`: expected a map of platform entries"},
        Refused{"entry_without_signature",
                R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/"}}})",
                "missing field `signature`"},
        Refused{"entry_without_url",
                R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
                "missing field `url`"}),
    [](const testing::TestParamInfo<Refused>& info) { return info.param.name; });

// Covers a body of another format, an empty one and one that breaks off after a colon.
TEST(Manifest, ABodyThatIsNotJsonIsADecodingError) {
  for (std::string_view body : {"<html><body>Hello</body></html>", "", "{\"version\":"}) {
    Result<Json> json = read_json(body);
    ASSERT_FALSE(json.ok()) << body;
    EXPECT_TRUE(json.error().message.starts_with("error decoding response body: "))
        << json.error().message;
    // The message is meant for people, so a parser tag such as "[json." must not show in it.
    EXPECT_EQ(json.error().message.find("[json."), std::string::npos) << json.error().message;
  }
}

// Only containers count as levels: objects(2) is {"a":{"a":1}}, two levels deep, and the innermost
// 1 adds none. That is why objects(64) still passes.
TEST(Manifest, NestingIsLimitedTo64Levels) {
  auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto objects = [](int depth) {
    std::string body;
    for (int i = 0; i < depth; ++i) body += R"({"a":)";
    return body + "1" + std::string(depth, '}');
  };
  const std::string too_deep = "error decoding response body: the JSON nests deeper than 64 levels";
  struct Case {
    const char* name;
    std::string body;
    bool read;
  };
  // The manifest's own object is level 1, so the 64 arrays in `notes` reach level 65. The 16 MiB
  // body never closes its brackets, yet the depth error is expected, so the limit has to act at
  // the 65th bracket and not after the whole text is parsed.
  const Case kCases[] = {
      {"64 arrays", arrays(64), true},
      {"65 arrays", arrays(65), false},
      {"64 objects", objects(64), true},
      {"65 objects", objects(65), false},
      {"deep inside a manifest", R"({"version":"1.0.0","notes":)" + arrays(64) + "}", false},
      // 16 MiB of "[" would cost gigabytes of memory if every level were built.
      {"16 MiB of [", std::string(std::size_t{16} << 20, '['), false},
  };
  for (const Case& c : kCases) {
    Result<Json> json = read_json(c.body);
    EXPECT_EQ(json.ok(), c.read) << c.name;
    // When a body is accepted by mistake, the check above has already failed; there is no error to
    // read then, and the loop goes on to the other cases.
    if (!c.read && !json.ok()) {
      EXPECT_EQ(json.error().message, too_deep) << c.name;
    }
  }
}

// Each value read costs memory several times its text: a body is refused past 4096 values
// (a manifest holds a few dozen), so a megabyte of tiny members cannot cost twenty.
TEST(Manifest, ValuesAreLimitedTo4096) {
  // members(2) is {"0":0,"1":0}. The keys differ, so a refusal cannot come from a duplicate field,
  // and the depth stays at 1, clear of the nesting limit.
  auto members = [](std::size_t count) {
    std::string body = "{";
    for (std::size_t i = 0; i < count; ++i) body += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    return body + "}";
  };
  auto zeros = [](std::size_t count) {
    std::string body = "[";
    for (std::size_t i = 0; i < count; ++i) body += i ? ",0" : "0";
    return body + "]";
  };
  const std::string too_many = "error decoding response body: the JSON holds more than 4096 values";
  struct Case {
    const char* name;
    std::string body;
    bool read;
  };
  // A key counts as a value too: 2047 members make 1 + 2 * 2047 = 4095, and 2048 make 4097. A flat
  // object like this always gives an odd count, so the exact limit of 4096 is tested with the
  // array.
  const Case kCases[] = {
      {"4095 zeros in an array", zeros(4095), true},  // with the array: 4096 values
      {"4096 zeros in an array", zeros(4096), false},
      {"2047 members", members(2047), true},  // the object, a key and a value each
      {"2048 members", members(2048), false},
      {"a megabyte of members", members(100000), false},
  };
  for (const Case& c : kCases) {
    Result<Json> json = read_json(c.body);
    EXPECT_EQ(json.ok(), c.read) << c.name;
    if (!c.read && !json.ok()) {
      EXPECT_EQ(json.error().message, too_many) << c.name;
    }
  }
}

TEST(Manifest, ReadsThePlatformShape) {
  // With a `platforms` map present, the top-level `url` and `signature` are not looked at: 7 and
  // null would be refused in the flat shape. The unknown field `other` is ignored, and both
  // leading v's of the version are dropped.
  Result<Manifest> read =
      manifest(std::string(R"({
    "version": "vv0.2.0", "notes": "Faster.", "pub_date": "2026-12-16T18:00:00.25+01:00",
    "url": 7, "signature": null,
    "platforms": {"linux-x86_64": )") +
               kEntry + R"(, "darwin-aarch64": )" + kEntry + R"(}, "other": {"any": ["thing"]}})");
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(to_string(read->version), "0.2.0");
  EXPECT_EQ(read->notes, "Faster.");
  EXPECT_EQ(read->pub_date, "2026-12-16T18:00:00.25+01:00");
  ASSERT_TRUE(read->platforms);
  EXPECT_EQ(read->platforms->size(), 2u);
  EXPECT_EQ(read->platforms->at("linux-x86_64").url, "https://dl.example/z.tar.gz");
  EXPECT_EQ(read->platforms->at("linux-x86_64").signature, "c2ln");
  // `package` belongs to the flat shape and stays empty here.
  EXPECT_FALSE(read->package);
}

// A null counts as an absent field, so `platforms` set to null leaves the body in the flat shape,
// and `name` supplies the version.
TEST(Manifest, ReadsTheFlatShapeWithNullsAndName) {
  Result<Manifest> read = manifest(
      R"({"name":"1.2.3-rc.1+b7","notes":null,"pub_date":null,"platforms":null,
          "url":"HTTP://Dl.Example:80/a b.tgz","signature":"c2ln"})");
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(to_string(read->version), "1.2.3-rc.1+b7");
  EXPECT_FALSE(read->notes);
  EXPECT_FALSE(read->pub_date);
  EXPECT_FALSE(read->platforms);
  ASSERT_TRUE(read->package);
  // The url is stored normalised: scheme and host in lower case, the default port 80 dropped and
  // the space written as %20.
  EXPECT_EQ(read->package->url, "http://dl.example/a%20b.tgz");
}

TEST(Manifest, Rfc3339) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Second 60 is accepted at 23:59 local time, although the offset -12:30 puts it at 12:29 UTC.
  // The day is checked against the year: February 29 exists in 2024 but not in 2025. An offset or
  // Z is required, the offset needs its colon, a fraction needs at least one digit, and a trailing
  // space is refused.
  const Case kCases[] = {
      {"2026-12-16T18:00:00Z", true},
      {"2026-12-16t18:00:00z", true},
      {"2024-02-29T23:59:60-12:30", true},
      {"2026-12-16T18:00:00.123456789Z", true},
      {"2025-02-29T00:00:00Z", false},
      {"2026-12-16 18:00:00Z", false},
      {"2026-12-16T18:00:00", false},
      {"2026-12-16T24:00:00Z", false},
      {"2026-12-16T18:00:00.Z", false},
      {"2026-12-16T18:00:00+0100", false},
      {"2026-12-16T18:00:00Z ", false},
      {"2026-1-16T18:00:00Z", false},
      {"2026-12-16", false},
      {"", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(is_rfc3339(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace zembu::update
