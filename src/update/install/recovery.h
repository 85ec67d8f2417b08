// After a failed replacement: making sure the previous app survives where the user can
// find it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "update/install/fs.h"

namespace zembu::update {

// The name a saved previous app gets: the bundle's name without its extension, then
// " (previous version)", then the extension: "Zembu.app" -> "Zembu (previous version).app".
std::string kept_backup_name(const std::filesystem::path& bundle);

struct Recovery {
  std::optional<std::filesystem::path> left_at;  // where the previous app was left, if moved
  bool keep_backup_folder = false;               // the backup folder is where it was left
};

// When the bundle path is empty and the previous app is only at `backup`: moves it beside
// the bundle under the kept-backup name, else into `home` under that name (never over an
// existing entry), else keeps it where it is. Reports nothing when nothing had to be saved.
Recovery recover(const FileSystem& fs, const std::filesystem::path& bundle,
                 const std::filesystem::path& backup,
                 const std::optional<std::filesystem::path>& home);

}  // namespace zembu::update
