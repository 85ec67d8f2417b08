/*
 * Parses the text and accepts it only when printing the parsed version gives the same text back.
 */
#include "release_version.h"

#include "update/verify/version.h"

namespace zembu::release {

bool is_release_version(std::string_view text) {
  Result<update::Version> version = update::parse_version(text);
  return version && update::to_string(*version) == text;
}

}  // namespace zembu::release
