// Folders the desktop session names for the user.
#pragma once

#include <filesystem>
#include <optional>

namespace zembu::platform {

// The user's download directory as the session configures it (XDG user dirs); none when
// the session names none.
std::optional<std::filesystem::path> user_download_dir();

// The user's temporary folder: TMPDIR when set, else the system's.
std::filesystem::path temporary_dir();

// The user's home folder; none when it is unknown.
std::optional<std::filesystem::path> home_dir();

}  // namespace zembu::platform
