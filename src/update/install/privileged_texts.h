// The fixed texts of the administrator step and of the swap helper that it runs as root.
// "{}" stands for a value or an error text.
#pragma once

#include <string_view>

namespace zembu::update::texts {

// The helper, or a folder above it, could be changed by someone other than root: the
// administrator step does not ask, and the helper does not run.
inline constexpr std::string_view kPathNotTrusted =
    "Failed to move the new app into place: {} must belong to root and be writable by no one "
    "else to be run with administrator rights";

inline constexpr std::string_view kPathIsLink =
    "Failed to move the new app into place: {} is a link, which is not run with administrator "
    "rights";

inline constexpr std::string_view kPathUnreadable =
    "Failed to move the new app into place: cannot check {}: {}";

// The swap helper's refusals (on its standard error; its caller sees "failed").
inline constexpr std::string_view kHelperUsage =
    "usage: zembu-swap install VERSION SIGNATURE < PACKAGE";

inline constexpr std::string_view kHelperNotRoot = "zembu-swap must run as root";

inline constexpr std::string_view kHelperNotSelf = "the program that runs is not the file at {}";

inline constexpr std::string_view kPackageTooLarge = "the update package is larger than {} bytes";

inline constexpr std::string_view kNotNewer =
    "the update package is version {}, which is not newer than the installed version {}";

inline constexpr std::string_view kBundleBusy = "another update of {} is under way";

inline constexpr std::string_view kLockUnsafe =
    "the lock folder {} must be root's and open to no one else";

inline constexpr std::string_view kLockUnavailable = "cannot take the lock {}: {}";

inline constexpr std::string_view kBundleChanged =
    "{} is no longer the folder that was checked: another update replaced it meanwhile";

}  // namespace zembu::update::texts
