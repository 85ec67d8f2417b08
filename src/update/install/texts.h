// The fixed texts of installing a verified package over the app bundle. "{}" stands for a
// value or an error text.
#pragma once

#include <string_view>

namespace zembu::update::texts {

inline constexpr std::string_view kNoWorkLocation =
    "temp directory is not on the same mount point as the app";

inline constexpr std::string_view kPrivilegedReplaceFailed =
    "Failed to move the new app into place";

inline constexpr std::string_view kPreviousAppLeftAt =
    "failed to install the update and to restore the previous app, which was left at {}";

// Entries of the package that are refused before anything is replaced.
inline constexpr std::string_view kEntryOutsideFolder =
    "the update package has an entry outside its folder: {}";

inline constexpr std::string_view kLinkOutsideFolder =
    "the update package has a link that leads outside its folder: {}";

inline constexpr std::string_view kUnsupportedEntry =
    "the update package has an entry of an unsupported type: {}";

}  // namespace zembu::update::texts
