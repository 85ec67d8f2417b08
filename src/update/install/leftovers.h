// The installer's temporary folders: their names, their creation and their removal, also
// of those that a crashed installation left behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/install/fs.h"

namespace zembu::update {

// The backup folder (it receives the current app) and the staging folder (the updated app
// is extracted into it): a prefix, then six random letters and digits.
inline constexpr std::string_view kBackupPrefix = ".zembu-current-";
inline constexpr std::string_view kStagingPrefix = ".zembu-update-";
// The scratch folder in which the package is checked before an administrator is asked.
inline constexpr std::string_view kCheckPrefix = ".zembu-check-";
inline constexpr std::size_t kRandomLength = 6;
// The name of the current app inside the backup folder.
inline constexpr std::string_view kBackupEntry = "current_app";
// Beside it, a file that holds the path of the bundle whose previous app it receives.
inline constexpr std::string_view kBackupBundle = "bundle";

// True when `name` is one of the three prefixes followed by exactly six [A-Za-z0-9].
bool is_work_folder_name(std::string_view name);

// A new name for a work folder: `prefix` + six random letters and digits.
Result<std::string> work_folder_name(std::string_view prefix);

// Creates a new folder (mode 0700) in `location` named `prefix` + six random characters,
// drawn again when the name exists. Fails with the system's error.
Result<std::filesystem::path> make_work_folder(const FileSystem& fs,
                                               const std::filesystem::path& location,
                                               std::string_view prefix);

// Removes `path` and all it holds, without following links; folders without write
// permission for their owner are opened up first. Failures are ignored.
void remove_tree(const std::filesystem::path& path);

// `remove_leftovers` (declared in update/install.h) keeps a backup folder that still holds
// the current app: after a crash between the two moves of a replacement it holds the only
// copy of the app. Once the bundle it names is in place and whole, it holds an older copy.

// Writes the bundle's path into the backup folder (kBackupBundle). Fails with the system's
// error.
Result<void> mark_backup(const std::filesystem::path& backup, const std::filesystem::path& bundle);

}  // namespace zembu::update
