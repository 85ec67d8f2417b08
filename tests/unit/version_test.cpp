// Semantic versions: what is read and how, what is refused and with which text, and the order
// the update decision uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/verify/version.h"

namespace zembu::update {
namespace {

// Checks parsing, writing, ordering and the update decision on literal version texts. Reading is
// tested by calling parse_version on table rows, with accepted texts also written back and refused
// ones matched against the whole error message. The ordering and decision tests first pass their
// texts through must_parse, which records a refused text as a failure and goes on with a default
// Version. A failure there can therefore bring misleading comparison failures after it, and the
// first message is the one to read.
Version must_parse(std::string_view text) {
  Result<Version> version = parse_version(text);
  EXPECT_TRUE(version.ok()) << text << ": " << version.error().message;
  return version.ok() ? *version : Version{};
}

// ---- Reading -----------------------------------------------------------------------------------

struct Accepted {
  // Becomes part of the generated test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string text;
  // Filled in the order major, minor, patch, pre-release identifiers, build identifiers.
  Version expected;
};

class VersionAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(VersionAccepts, ReadsTheFieldsAndWritesTheSameTextBack) {
  Result<Version> version = parse_version(GetParam().text);
  ASSERT_TRUE(version.ok()) << version.error().message;
  EXPECT_EQ(*version, GetParam().expected);
  // Writing back must lose nothing, which is why identifiers are kept as text: 001 in the build
  // part would come back as 1 if it were stored as a number.
  EXPECT_EQ(to_string(*version), GetParam().text);
}

// Only the first hyphen after the patch number opens the pre-release part; later ones belong to
// identifiers, so "-x-y--z.-" yields "x-y--z" and "-". A leading zero is accepted in a pre-release
// identifier that contains a letter, such as 00a, and in any build identifier. The three version
// numbers reach up to 2^64 - 1, but a pre-release number may be longer.
INSTANTIATE_TEST_SUITE_P(
    Texts, VersionAccepts,
    testing::Values(
        Accepted{"plain", "0.1.4", {0, 1, 4, {}, {}}},
        Accepted{"zeros", "0.0.0", {0, 0, 0, {}, {}}},
        Accepted{"pre_release", "1.0.0-beta.1", {1, 0, 0, {"beta", "1"}, {}}},
        Accepted{"build", "0.1.4+build5", {0, 1, 4, {}, {"build5"}}},
        Accepted{
            "pre_and_build", "1.2.3-rc.1+sha.5114f85", {1, 2, 3, {"rc", "1"}, {"sha", "5114f85"}}},
        Accepted{
            "hyphens_in_identifiers", "1.0.0-x-y--z.-+-a-", {1, 0, 0, {"x-y--z", "-"}, {"-a-"}}},
        Accepted{
            "zero_pre_release_identifier", "1.0.0-0.0a.00a", {1, 0, 0, {"0", "0a", "00a"}, {}}},
        Accepted{"leading_zero_in_build", "1.0.0+001.0", {1, 0, 0, {}, {"001", "0"}}},
        Accepted{"largest_numbers",
                 "18446744073709551615.0.18446744073709551615",
                 {UINT64_MAX, 0, UINT64_MAX, {}, {}}},
        Accepted{"huge_pre_release_number",
                 "1.0.0-99999999999999999999999",
                 {1, 0, 0, {"99999999999999999999999"}, {}}}),
    [](const testing::TestParamInfo<Accepted>& info) { return info.param.name; });

struct Rejected {
  const char* name;
  // A std::string and not a char pointer, because the nul row has a zero byte in the middle.
  std::string text;
  std::string error;
};

class VersionRejects : public testing::TestWithParam<Rejected> {};

TEST_P(VersionRejects, WithTheExactText) {
  Result<Version> version = parse_version(GetParam().text);
  // Stops before error() is read on a success, and prints what the text was wrongly read as.
  ASSERT_FALSE(version.ok()) << to_string(*version);
  EXPECT_EQ(version.error().message, GetParam().error);
}

// The message names the part being read: "1" ends where the minor number is due, "0.2" where the
// patch number is. Printable characters appear in quotes and other bytes in hex, so a line end
// reads as byte 0x0A and the first byte of a two-byte letter as 0xC3. 18446744073709551616 is
// 2^64, the first number that does not fit. The nul row passes its length, 9, to keep the text
// after the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, VersionRejects,
    testing::Values(
        Rejected{"empty", "", "empty text, expected a semantic version"},
        Rejected{"two_numbers", "0.2",
                 "unexpected end of text while reading the patch version number"},
        Rejected{"one_number", "1",
                 "unexpected end of text while reading the minor version number"},
        Rejected{"trailing_dot", "1.2.",
                 "unexpected end of text while reading the patch version number"},
        Rejected{"leading_v", "v1.2.3", "unexpected character 'v' in the major version number"},
        Rejected{"leading_blank", " 1.2.3", "unexpected character ' ' in the major version number"},
        Rejected{"trailing_blank", "1.2.3 ",
                 "unexpected character ' ' after the patch version number"},
        Rejected{"trailing_line_end", "1.2.3\n",
                 "unexpected character byte 0x0A after the patch version number"},
        Rejected{"four_numbers", "1.2.3.4",
                 "unexpected character '.' after the patch version number"},
        Rejected{"letter_after_major", "1x.2.3",
                 "unexpected character 'x' after the major version number"},
        Rejected{"negative", "1.-2.3", "unexpected character '-' in the minor version number"},
        Rejected{"leading_zero_major", "01.2.3",
                 "invalid leading zero in the major version number"},
        Rejected{"leading_zero_patch", "1.2.00",
                 "invalid leading zero in the patch version number"},
        Rejected{"overflow", "18446744073709551616.0.0",
                 "the major version number does not fit in 64 bits"},
        Rejected{"overflow_patch", "1.0.99999999999999999999",
                 "the patch version number does not fit in 64 bits"},
        Rejected{"leading_zero_pre_release", "1.0.0-alpha.01",
                 "invalid leading zero in the pre-release identifier"},
        Rejected{"empty_pre_release", "1.0.0-", "empty pre-release identifier"},
        Rejected{"empty_pre_release_identifier", "1.0.0-alpha..1", "empty pre-release identifier"},
        Rejected{"pre_release_trailing_dot", "1.0.0-alpha.", "empty pre-release identifier"},
        Rejected{"empty_build", "1.0.0+", "empty build metadata identifier"},
        Rejected{"empty_build_identifier", "1.0.0+a..b", "empty build metadata identifier"},
        Rejected{"second_plus", "1.0.0+a+b",
                 "unexpected character '+' in the build metadata identifier"},
        Rejected{"underscore", "1.0.0-alpha_1",
                 "unexpected character '_' in the pre-release identifier"},
        Rejected{"not_ascii", "1.0.0-b\xC3\xA9ta",
                 "unexpected character byte 0xC3 in the pre-release identifier"},
        Rejected{"nul", std::string("1.0.0+a\0b", 9),
                 "unexpected character byte 0x00 in the build metadata identifier"}),
    [](const testing::TestParamInfo<Rejected>& info) { return info.param.name; });

TEST(StripV, RemovesEveryLeadingV) {
  EXPECT_EQ(strip_v("0.2.0"), "0.2.0");
  EXPECT_EQ(strip_v("v0.2.0"), "0.2.0");
  EXPECT_EQ(strip_v("vv0.2.0"), "0.2.0");
  // Nothing is left over, and parse_version refuses the empty text, so the caller still gets an
  // error.
  EXPECT_EQ(strip_v("vvv"), "");
  EXPECT_EQ(strip_v("V0.2.0"), "V0.2.0");
  EXPECT_EQ(strip_v("0.2.0v"), "0.2.0v");
  // parse_version refuses a leading v itself, so a tag has to go through strip_v first.
  EXPECT_EQ(to_string(must_parse(strip_v("vv0.2.0"))), "0.2.0");
}

// ---- Order ------------------------------------------------------------------------------------

// Each version is lower than every one after it; every pair is checked both ways.
void expect_ascending(const std::vector<std::string>& texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Version a = must_parse(texts[i]);
    EXPECT_EQ(compare(a, a), 0) << texts[i];
    // Comparing all pairs and not just neighbours also catches an order that is not transitive.
    // The first list below has 14 texts, which makes 91 pairs.
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      Version b = must_parse(texts[j]);
      // Only the sign is checked; compare need not return exactly -1 or 1.
      EXPECT_LT(compare(a, b), 0) << texts[i] << " < " << texts[j];
      EXPECT_GT(compare(b, a), 0) << texts[j] << " > " << texts[i];
    }
  }
}

// A pre-release is below its release, and a list that is the start of a longer one is below it.
// beta.2 comes before beta.11, which a text comparison would reverse. The long number in the
// second list exceeds 64 bits, so converting identifiers to integers would not be enough to order
// them.
TEST(VersionOrder, FollowsSemVerPrecedence) {
  // The examples of the SemVer 2.0.0 text, numbers compared as numbers.
  expect_ascending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                    "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "2.0.0", "2.1.0",
                    "2.1.1", "2.1.10", "10.0.0", "18446744073709551615.0.0"});
  // Numeric identifiers below alphanumeric ones, ASCII order among alphanumeric ones, and
  // numbers of any length.
  expect_ascending({"1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999999", "1.0.0-1a", "1.0.0-A",
                    "1.0.0-B", "1.0.0-a", "1.0.0-a.b"});
}

// SemVer leaves build metadata out of precedence; here it decides between versions that are
// otherwise equal. No build part is lowest, then numbers by value, then alphanumeric identifiers.
// 10 and 010 have the same value, and the one with the leading zero is higher, so different texts
// do not compare as equal. The pre-release still counts first: 0.1.4-beta.1+1 stays below 0.1.4.
TEST(VersionOrder, BreaksTiesWithTheBuildPart) {
  expect_ascending({"0.1.4-beta.1", "0.1.4-beta.1+1", "0.1.4", "0.1.4+2", "0.1.4+10", "0.1.4+010",
                    "0.1.4+build", "0.1.4+build5", "0.1.4+build5.1", "0.1.5"});
}

struct Decision {
  const char* release;
  const char* current;
  // Widens the question from "is the release higher" to "is it different".
  bool allow_downgrades;
  bool update;
};

class UpdateDecision : public testing::TestWithParam<Decision> {};

TEST_P(UpdateDecision, ComparesReleaseWithCurrent) {
  const Decision& d = GetParam();
  EXPECT_EQ(is_update(must_parse(d.release), must_parse(d.current), d.allow_downgrades), d.update)
      << d.release << " over " << d.current << (d.allow_downgrades ? " (downgrades allowed)" : "");
}

// 0.1.3 over 0.1.4 is an update only with downgrades allowed, and so is 0.1.4 over 0.1.4+build5,
// where only the build part differs. The same version is never an update, in either mode;
// otherwise an up-to-date program would be offered its own version again.
INSTANTIATE_TEST_SUITE_P(Versions, UpdateDecision,
                         testing::Values(Decision{"0.2.0", "0.1.4", false, true},
                                         Decision{"0.1.4", "0.1.4", false, false},
                                         Decision{"0.1.3", "0.1.4", false, false},
                                         Decision{"0.1.4+build5", "0.1.4", false, true},
                                         Decision{"0.1.4", "0.1.4+build5", false, false},
                                         Decision{"0.1.4-beta.1", "0.1.4", false, false},
                                         Decision{"0.1.5-beta.1", "0.1.4", false, true},
                                         Decision{"0.1.3", "0.1.4", true, true},
                                         Decision{"0.1.4-beta.1", "0.1.4", true, true},
                                         Decision{"0.1.4", "0.1.4+build5", true, true},
                                         Decision{"0.1.4+01", "0.1.4+1", true, true},
                                         Decision{"0.1.4+b", "0.1.4+b", true, false},
                                         Decision{"0.1.4", "0.1.4", true, false}));

}  // namespace
}  // namespace zembu::update
