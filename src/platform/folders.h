// Folders the desktop session names for the user.
#pragma once

#include <filesystem>
#include <optional>

namespace zembu::platform {

// The user's download directory as the session configures it (XDG user dirs); none when
// the session names none.
std::optional<std::filesystem::path> user_download_dir();

}  // namespace zembu::platform
