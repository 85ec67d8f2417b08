#include "release_version.h"

#include <regex>
#include <string>

namespace zembu::release {
namespace {

// Semantic Versioning 2.0.0, written out as a pattern. The app reads versions with its own
// parser; this check only keeps the tool from publishing a text that parser refuses.
constexpr const char* kSemVer =
    R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))"
    R"((-(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*)?)"
    R"((\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)";

}  // namespace

bool is_release_version(std::string_view text) {
  static const std::regex pattern(kSemVer);
  return std::regex_match(std::string(text), pattern);
}

}  // namespace zembu::release
