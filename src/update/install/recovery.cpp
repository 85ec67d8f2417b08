#include "update/install/recovery.h"

#include <cerrno>

namespace zembu::update {
namespace {

constexpr std::string_view kPreviousVersion = " (previous version)";

// Moves `from` to `to` unless something is at `to`.
bool move_to_free_name(const FileSystem& fs, const std::filesystem::path& from,
                       const std::filesystem::path& to) {
  int error = fs.rename_no_replace(from, to);
  if (error != EINVAL) return error == 0;
  // A file system without the no-replace flag: check first.
  struct stat st;
  return fs.lstat(to, st) == ENOENT && fs.rename(from, to) == 0;
}

}  // namespace

std::string kept_backup_name(const std::filesystem::path& bundle) {
  const std::filesystem::path name = bundle.filename();
  return name.stem().string() + std::string(kPreviousVersion) + name.extension().string();
}

Recovery recover(const FileSystem& fs, const std::filesystem::path& bundle,
                 const std::filesystem::path& backup,
                 const std::optional<std::filesystem::path>& home) {
  struct stat st;
  if (fs.lstat(bundle, st) == 0) return {};  // the previous app is in place
  if (fs.lstat(backup, st) != 0) return {};  // nothing to save
  const std::string name = kept_backup_name(bundle);
  for (const auto& folder : {std::optional(bundle.parent_path()), home}) {
    if (!folder) continue;
    const std::filesystem::path target = *folder / name;
    if (move_to_free_name(fs, backup, target)) return {target, false};
  }
  return {backup, true};
}

}  // namespace zembu::update
