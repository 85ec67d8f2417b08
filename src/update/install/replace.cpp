/*
 * Swaps the staging folder into the bundle's place through the given FileSystem, returning nothing
 * on success.
 */
#include "update/install/replace.h"

#include <cerrno>

#include "base/format.h"

namespace zembu::update {
namespace {

ReplaceFailure failure(int error) {
  return {error == EACCES || error == EPERM, Error{os_error(error)}};
}

}  // namespace

std::optional<ReplaceFailure> replace_bundle(const FileSystem& fs, const Replacement& paths) {
  int error = fs.exchange(paths.staging, paths.bundle);
  if (error == 0) return std::nullopt;
  if (error == EACCES || error == EPERM) return failure(error);

  if (int moved = fs.rename(paths.bundle, paths.backup)) return failure(moved);
  if (int placed = fs.rename(paths.staging, paths.bundle)) {
    // The caller gets the second move's error even when this move back fails too, which leaves the
    // previous app at the backup path.
    fs.rename(paths.backup, paths.bundle);  // a failure here is handled by the recovery
    return failure(placed);
  }
  return std::nullopt;
}

}  // namespace zembu::update
