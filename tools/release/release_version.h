// The version text of a release, as the release commands accept it.
#pragma once

#include <string_view>

namespace zembu::release {

// True when `text` is a semantic version in normal form: MAJOR.MINOR.PATCH, then an
// optional pre-release part ("-rc.1") and build part ("+2"), with no leading "v" and no
// leading zeros. The package name, the signature's trusted comment and the manifest all
// carry this text, so the app's signed-version check compares equal texts.
bool is_release_version(std::string_view text);

// The failure for a text that is not one; "{}" is the text.
inline constexpr std::string_view kNotAVersion =
    "not a semantic version (MAJOR.MINOR.PATCH[-PRE][+BUILD], no leading v): {}";

}  // namespace zembu::release
