#include "update/install/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <utility>

#include "base/format.h"
#include "base/unique_fd.h"
#include "update/install/bundle.h"
#include "update/install/extract.h"
#include "update/install/leftovers.h"
#include "update/install/privileged.h"
#include "update/install/recovery.h"
#include "update/install/replace.h"
#include "update/install/texts.h"
#include "update/install/trusted.h"

namespace zembu::update {
namespace {

constexpr mode_t kStagingMode = 0755;

// The two temporary folders, removed whatever the outcome, except a backup folder that
// holds the only copy of the previous app.
struct WorkFolders {
  std::filesystem::path backup;
  std::filesystem::path staging;
  bool keep_backup = false;

  WorkFolders() = default;
  WorkFolders(const WorkFolders&) = delete;
  WorkFolders& operator=(const WorkFolders&) = delete;
  ~WorkFolders() {
    if (!staging.empty()) remove_tree(staging);
    if (!backup.empty() && !keep_backup) remove_tree(backup);
  }
};

// The bundle path without a trailing separator, so that its parent is the folder holding it.
std::filesystem::path bundle_path(const std::filesystem::path& bundle) {
  std::filesystem::path path = std::filesystem::absolute(bundle).lexically_normal();
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
    path = path.parent_path();
  }
  return path;
}

std::optional<std::filesystem::path> work_location(const FileSystem& fs,
                                                   const InstallContext& context, dev_t device) {
  for (const std::filesystem::path& candidate : work_candidates(context)) {
    struct stat st;
    if (fs.stat(candidate, st) == 0 && st.st_dev == device) {
      return std::filesystem::absolute(candidate);
    }
  }
  return std::nullopt;
}

UniqueFd open_folder(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder at `bundle` is a whole bundle of ours, which an update may replace.
Result<void> check_replaceable(const std::filesystem::path& bundle, std::string_view identifier) {
  UniqueFd fd = open_folder(bundle);
  Result<BundleRecord> checked = fd.valid() ? check_installed_bundle(fd.get(), identifier)
                                            : Result<BundleRecord>(Error{os_error(errno)});
  if (!checked)
    return Error{fill(texts::kNotOurBundle, {bundle.string(), checked.error().message})};
  return {};
}

// The extracted bundle may replace the installed one, and is on the disk.
Result<void> check_and_flush(const FileSystem& fs, const InstallContext& context,
                             const std::filesystem::path& staging) {
  UniqueFd fd = open_folder(staging);
  if (!fd.valid()) return Error{os_error(errno)};
  Result<BundleRecord> checked =
      check_new_bundle(fd.get(), context.identifier, context.update_version);
  if (!checked) return checked.error();
  return fs.flush_tree(fd.get());
}

// After the exchange or the moves: the folders whose entries changed reach the disk. A
// failure is not the installation's: the new bundle is in place and whole on the disk, and
// at worst a power cut brings back the previous bundle, whole as well.
void flush_folders(const FileSystem& fs, const std::vector<std::filesystem::path>& folders) {
  for (const std::filesystem::path& folder : folders) {
    UniqueFd fd = open_folder(folder);
    if (fd.valid()) (void)fs.flush_folder(fd.get());
  }
}

// Whether the user may not change the folder that holds the bundle: then only root can
// replace it.
bool needs_administrator(const std::filesystem::path& bundle) {
  if (::faccessat(AT_FDCWD, bundle.parent_path().c_str(), W_OK, AT_EACCESS) == 0) return false;
  return errno == EACCES || errno == EPERM;
}

// The whole installation by the bundle's swap helper, as root: asked for only when root
// alone can change the helper and every folder above it.
Result<void> install_as_administrator(const InstallContext& context,
                                      std::span<const unsigned char> package) {
  if (!context.on_main_thread) return Error{std::string(texts::kPrivilegedReplaceFailed)};
  if (Result<TrustedPath> trusted = open_trusted(context.swap_helper); !trusted) {
    return trusted.error();
  }
  const PrivilegedRun run{context.pkexec, context.swap_helper, context.update_version,
                          context.signature};
  bool ran = false;
  Result<void> done = context.on_main_thread([&] {
    ran = true;
    return run_privileged(run, package);
  });
  if (!done && !ran) return Error{std::string(texts::kPrivilegedReplaceFailed)};
  return done;
}

}  // namespace

Result<void> install(const InstallContext& context, std::span<const unsigned char> package) {
  return install(context, package, system_file_system());
}

Result<void> install(const InstallContext& context, std::span<const unsigned char> package,
                     const FileSystem& fs) {
  const std::filesystem::path bundle = bundle_path(context.bundle);
  struct stat bundle_stat;
  if (int error = fs.lstat(bundle, bundle_stat)) return Error{os_error(error)};
  if (Result<void> ours = check_replaceable(bundle, context.identifier); !ours) return ours;

  if (needs_administrator(bundle)) return install_as_administrator(context, package);

  InstallContext resolved = context;
  resolved.bundle = bundle;
  std::optional<std::filesystem::path> location = work_location(fs, resolved, bundle_stat.st_dev);
  if (!location) return Error{std::string(texts::kNoWorkLocation)};

  WorkFolders folders;
  Result<std::filesystem::path> backup = make_work_folder(fs, *location, kBackupPrefix);
  if (!backup) return backup.error();
  folders.backup = *backup;
  Result<std::filesystem::path> staging = make_work_folder(fs, *location, kStagingPrefix);
  if (!staging) return staging.error();
  folders.staging = *staging;

  if (Result<void> extracted = extract(package, folders.staging); !extracted) return extracted;
  if (int error = fs.set_mode(folders.staging, kStagingMode)) return Error{os_error(error)};
  if (Result<void> ready = check_and_flush(fs, context, folders.staging); !ready) return ready;

  const Replacement paths{bundle, folders.staging, folders.backup / kBackupEntry};
  std::optional<ReplaceFailure> failure = replace_bundle(fs, paths);
  struct stat st;
  if (failure && failure->permission_denied && fs.lstat(bundle, st) == 0) {
    // Nothing was replaced: the helper installs from the package, not from this staging folder.
    return install_as_administrator(context, package);
  }
  if (failure) {
    Recovery recovery = recover(fs, bundle, paths.backup, context.home);
    folders.keep_backup = recovery.keep_backup_folder;
    if (recovery.left_at) {
      return Error{fill(texts::kPreviousAppLeftAt, {recovery.left_at->string()})};
    }
    return failure->error;
  }

  // The previous bundle goes first, so that a process cut short while flushing leaves no copy
  // of it behind.
  remove_tree(std::exchange(folders.staging, {}));
  remove_tree(std::exchange(folders.backup, {}));
  std::vector<std::filesystem::path> changed = {bundle.parent_path()};
  if (location->lexically_normal() != changed[0]) changed.push_back(*location);
  flush_folders(fs, changed);
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);  // outcome ignored
  return {};
}

std::vector<std::filesystem::path> work_candidates(const InstallContext& context) {
  std::vector<std::filesystem::path> out;
  if (!context.tmp_dir.empty()) out.push_back(context.tmp_dir);
  out.push_back(bundle_path(context.bundle).parent_path());
  return out;
}

}  // namespace zembu::update
