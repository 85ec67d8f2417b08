/*
 * Reads semantic versions strictly, writes them back and orders them for the update decision.
 * parse_version moves one Reader from left to right over three dotted numbers, an optional '-'
 * list and an optional '+' list, and returns at the first failure with a message that names the
 * part concerned. compare walks the parts in that same order and stops at the first difference;
 * is_update turns its result into a yes or no. Identifiers stay text throughout, so their length
 * and leading zeros survive.
 */
#include "update/verify/version.h"

#include <algorithm>
#include <cstdio>

#include "base/format.h"
#include "update/verify/texts.h"

namespace zembu::update {
namespace {

constexpr std::string_view kMajor = "major version number";
constexpr std::string_view kMinor = "minor version number";
constexpr std::string_view kPatch = "patch version number";
constexpr std::string_view kPre = "pre-release identifier";
constexpr std::string_view kBuild = "build metadata identifier";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// Holds for empty text too; read_identifiers rules that case out before it asks.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// 'x' for a printable ASCII character, "byte 0xC3" for anything else.
std::string describe(char c) {
  // Where char is signed, a byte such as 0xC3 is negative and would print as 0xFFFFFFC3 without
  // this cast.
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string{'\'', c, '\''};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "byte 0x%02X", byte);
  return buffer;
}

Error fail(std::string_view text, std::initializer_list<std::string_view> args) {
  return Error{fill(text, args)};
}

// A reader over the version text; each step leaves `pos` after what it read.
struct Reader {
  std::string_view text;
  std::size_t pos = 0;

  bool at_end() const { return pos == text.size(); }
  // Needs at_end() to be false, since it indexes the text without a check of its own.
  char peek() const { return text[pos]; }
};

// Reads a run of digits and stops at the first other character, which is left for the caller to
// judge. `part` is the name put into the error message.
Result<std::uint64_t> read_number(Reader& in, std::string_view part) {
  if (in.at_end()) return fail(texts::kVersionUnexpectedEnd, {part});
  if (!is_digit(in.peek()))
    return fail(texts::kVersionUnexpectedCharacter, {describe(in.peek()), part});
  std::size_t start = in.pos;
  std::uint64_t value = 0;
  while (!in.at_end() && is_digit(in.peek())) {
    auto digit = static_cast<std::uint64_t>(in.peek() - '0');
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // further 5 gives exactly UINT64_MAX and passes, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return fail(texts::kVersionTooLarge, {part});
    value = value * 10 + digit;
    ++in.pos;
  }
  // A lone "0" is a valid number; "00" and "01" are not.
  if (in.text[start] == '0' && in.pos - start > 1) return fail(texts::kVersionLeadingZero, {part});
  return value;
}

// Reads dot-separated identifiers up to the end or to one of `stops`, where `pos` is left.
Result<std::vector<std::string>> read_identifiers(Reader& in, std::string_view part,
                                                  std::string_view stops,
                                                  bool numeric_leading_zero_allowed) {
  std::vector<std::string> identifiers;
  while (true) {
    std::size_t start = in.pos;
    while (!in.at_end() && in.peek() != '.' && stops.find(in.peek()) == std::string_view::npos) {
      if (!is_identifier_char(in.peek())) {
        return fail(texts::kVersionUnexpectedCharacter, {describe(in.peek()), part});
      }
      ++in.pos;
    }
    std::string_view identifier = in.text.substr(start, in.pos - start);
    // Catches an empty list as well as a doubled or trailing dot: after the dot in "1.2.3-a." the
    // loop runs once more and finds nothing to read.
    if (identifier.empty()) return fail(texts::kVersionEmptyIdentifier, {part});
    // Applies to purely numeric identifiers longer than one character: "01" fails, while "0" and
    // "0a" pass.
    if (!numeric_leading_zero_allowed && identifier.size() > 1 && identifier[0] == '0' &&
        all_digits(identifier)) {
      return fail(texts::kVersionLeadingZero, {part});
    }
    identifiers.emplace_back(identifier);
    if (in.at_end() || in.peek() != '.') return identifiers;
    ++in.pos;  // the dot
  }
}

// Two names are needed because the messages differ: text that ends here lacks `next`, while a
// wrong character is reported as coming after `after`.
Result<void> expect_dot(Reader& in, std::string_view after, std::string_view next) {
  if (in.at_end()) return fail(texts::kVersionUnexpectedEnd, {next});
  if (in.peek() != '.') return fail(texts::kVersionUnexpectedAfter, {describe(in.peek()), after});
  ++in.pos;
  return {};
}

// Numeric identifiers by value (any length), ties broken by the number of leading zeros;
// numeric below alphanumeric; alphanumeric ones by their ASCII bytes.
int compare_identifier(std::string_view a, std::string_view b) {
  bool a_numeric = all_digits(a);
  bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // For an identifier of zeros alone the search returns npos, and substr would throw on that;
    // the min turns it into an empty value, which ranks below every other number.
    std::string_view a_value = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    std::string_view b_value = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    // With leading zeros gone, more digits means a larger number, so "10" ranks above "9". At
    // equal length the byte order is the numeric order, and no conversion that could overflow is
    // needed.
    if (a_value.size() != b_value.size()) return a_value.size() < b_value.size() ? -1 : 1;
    if (int order = a_value.compare(b_value)) return order < 0 ? -1 : 1;
    // Equal values that are written differently still get an order, so "01" ranks above "1".
    // Parsed versions can have this in build metadata but not in the pre-release part.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
  }
  if (a_numeric) return -1;
  if (b_numeric) return 1;
  int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Identifier by identifier; when one list is a prefix of the other, the shorter is lower.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (int order = compare_identifier(a[i], b[i])) return order;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

// Compares rather than subtracts, because an unsigned 64-bit difference would wrap and lose its
// sign.
int compare_number(std::uint64_t a, std::uint64_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Appends nothing for an empty list, so a plain release gets no stray '-' or '+'.
void append_joined(std::string& out, char lead, const std::vector<std::string>& identifiers) {
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    out += i == 0 ? lead : '.';
    out += identifiers[i];
  }
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  // Empty text gets its own message here; read_number would otherwise report a missing major
  // number.
  if (text.empty()) return Error{std::string(texts::kVersionEmpty)};
  Reader in{text};
  Version version;

  auto major = read_number(in, kMajor);
  if (!major) return major.error();
  version.major = *major;
  if (auto dot = expect_dot(in, kMajor, kMinor); !dot) return dot.error();
  auto minor = read_number(in, kMinor);
  if (!minor) return minor.error();
  version.minor = *minor;
  if (auto dot = expect_dot(in, kMinor, kPatch); !dot) return dot.error();
  auto patch = read_number(in, kPatch);
  if (!patch) return patch.error();
  version.patch = *patch;

  // A '-' opens the pre-release part only directly after the patch number. In "1.2.3+a-b" it is an
  // ordinary character of a build identifier.
  if (!in.at_end() && in.peek() == '-') {
    ++in.pos;
    auto pre = read_identifiers(in, kPre, "+", false);
    if (!pre) return pre.error();
    version.pre = std::move(*pre);
  }
  if (!in.at_end() && in.peek() == '+') {
    ++in.pos;
    auto build = read_identifiers(in, kBuild, "", true);
    if (!build) return build.error();
    version.build = std::move(*build);
  }
  if (!in.at_end()) {
    // Only a stray character right after the patch number gets here: the identifier readers
    // read up to the end, or up to the '+' that opens the build part.
    return fail(texts::kVersionUnexpectedAfter, {describe(in.peek()), kPatch});
  }
  return version;
}

std::string to_string(const Version& version) {
  std::string out = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                    std::to_string(version.patch);
  // The pre-release part has to come first: once a '+' is written, a '-' after it would read back
  // as build metadata.
  append_joined(out, '-', version.pre);
  append_joined(out, '+', version.build);
  return out;
}

int compare(const Version& a, const Version& b) {
  if (int order = compare_number(a.major, b.major)) return order;
  if (int order = compare_number(a.minor, b.minor)) return order;
  if (int order = compare_number(a.patch, b.patch)) return order;
  // A version without pre-release ranks above the same version with one.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  // Both lists are empty or both are filled by now; two empty ones compare equal and leave the
  // decision to the build part.
  if (int order = compare_identifiers(a.pre, b.pre)) return order;
  return compare_identifiers(a.build, b.build);
}

bool is_update(const Version& release, const Version& current, bool allow_downgrades) {
  int order = compare(release, current);
  // Release 1.2.0 over current 1.3.0 has order -1, so it counts only with downgrades allowed.
  // Order 0 is no update in either mode.
  return allow_downgrades ? order != 0 : order > 0;
}

std::string_view strip_v(std::string_view text) {
  std::size_t count = text.find_first_not_of('v');
  // The result is a view into the caller's text and must not outlive it. "vv1.2.3" gives "1.2.3",
  // and "v" alone gives empty text, which parse_version refuses.
  return count == std::string_view::npos ? std::string_view{} : text.substr(count);
}

}  // namespace zembu::update
