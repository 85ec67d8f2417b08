// Putting the staging folder in the place of the app bundle: one exchange, or two moves
// when the file system cannot exchange.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "update/install/fs.h"

namespace zembu::update {

struct Replacement {
  std::filesystem::path bundle;
  std::filesystem::path staging;
  std::filesystem::path backup;  // the backup folder joined with "current_app"
};

struct ReplaceFailure {
  bool permission_denied = false;  // EACCES or EPERM: worth retrying with administrator rights
  Error error;
};

// Exchanges the staging folder and the bundle (the previous app then sits in the staging
// folder). When the exchange fails for any reason but permission denied, moves the bundle
// to the backup path and the staging folder to the bundle path, moving the backup back
// when the second move fails. The new app only ever arrives by one exchange or one rename.
std::optional<ReplaceFailure> replace_bundle(const FileSystem& fs, const Replacement& paths);

}  // namespace zembu::update
