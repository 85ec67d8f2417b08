// Semantic versions (SemVer 2.0.0): strict reading, the normal form, and the order the update
// decision uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zembu::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty for a release
  std::vector<std::string> build;  // build metadata identifiers

  bool operator==(const Version&) const = default;
};

// Reads MAJOR.MINOR.PATCH[-PRE][+BUILD] strictly: no leading zeros in the numbers or in numeric
// pre-release identifiers, non-empty identifiers of [0-9A-Za-z-], numbers within 64 bits, no
// surrounding blanks and no leading "v" (see strip_v).
Result<Version> parse_version(std::string_view text);

// The normal form: "1.2.3-beta.1+build.5".
std::string to_string(const Version& version);

// SemVer precedence, then build metadata as a final tie-break: an empty build part ranks lowest
// and build identifiers are compared like pre-release identifiers (numeric ones by value, then
// the one with more leading zeros higher, so that only identical versions compare equal).
// Negative, zero or positive like strcmp.
int compare(const Version& a, const Version& b);

// Whether `release` is an update over `current`: greater, or with `allow_downgrades` any
// version that is not equal (build part included).
bool is_update(const Version& release, const Version& current, bool allow_downgrades);

// `text` without its leading 'v' characters, however many.
std::string_view strip_v(std::string_view text);

}  // namespace zembu::update
