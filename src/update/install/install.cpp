#include "update/install/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/format.h"
#include "base/unique_fd.h"
#include "update/install/bundle.h"
#include "update/install/extract.h"
#include "update/install/leftovers.h"
#include "update/install/libraries.h"
#include "update/install/privileged.h"
#include "update/install/recovery.h"
#include "update/install/replace.h"
#include "update/install/texts.h"
#include "update/install/trusted.h"
#include "update/verify/base64.h"
#include "update/verify/minisign.h"

namespace zembu::update {
namespace {

constexpr mode_t kStagingMode = 0755;
constexpr char kFieldSeparator = '\t';
constexpr std::string_view kFileField = "file:";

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

// The mount that `path` is on, when the system says: one file system can be mounted at
// several places (a bind mount), and a rename or an exchange works only within one mount.
std::optional<std::uint64_t> mount_id(const std::filesystem::path& path, int flags) {
  struct statx st;
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_MNT_ID, &st) != 0) return std::nullopt;
  if ((st.stx_mask & STATX_MNT_ID) == 0) return std::nullopt;
  return st.stx_mnt_id;
}

std::optional<std::filesystem::path> work_location(const FileSystem& fs,
                                                   const InstallContext& context, dev_t device) {
  const std::optional<std::uint64_t> bundle_mount = mount_id(context.bundle.parent_path(), 0);
  for (const std::filesystem::path& candidate : work_candidates(context)) {
    struct stat st;
    if (fs.stat(candidate, st) != 0 || st.st_dev != device) continue;
    const std::optional<std::uint64_t> mount = mount_id(candidate, 0);
    if (bundle_mount && mount && *mount != *bundle_mount) continue;
    return std::filesystem::absolute(candidate);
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

// The extracted bundle may replace the installed one: a whole bundle of the announced version
// whose programs can start here.
Result<void> check_staged(const InstallContext& context, const UniqueFd& fd) {
  Result<BundleRecord> checked =
      check_new_bundle(fd.get(), context.identifier, context.update_version);
  if (!checked) return checked.error();
  return check_libraries(fd.get(), checked->paths, kLibraryCheckLimit, context.cancelled);
}

// The extracted bundle may replace the installed one, and is on the disk.
Result<void> check_and_flush(const FileSystem& fs, const InstallContext& context,
                             const std::filesystem::path& staging) {
  UniqueFd fd = open_folder(staging);
  if (!fd.valid()) return Error{os_error(errno)};
  if (Result<void> checked = check_staged(context, fd); !checked) return checked;
  return fs.flush_tree(fd.get());
}

// Whether `error` says that the disk is full or the user's quota spent.
bool out_of_space(const Error& error) {
  return error.message == os_error(ENOSPC) || error.message == os_error(EDQUOT);
}

// The temporary folder may hold the check's scratch folder: the user's or root's, and one
// that others can write only with the sticky bit, so that no one else can replace what is
// checked there.
Result<void> safe_temporary_folder(const std::filesystem::path& location) {
  struct stat st;
  if (::stat(location.c_str(), &st) != 0) {
    return Error{fill(texts::kTemporaryFolderUnusable, {location.string(), os_error(errno)})};
  }
  if (!S_ISDIR(st.st_mode)) {
    return Error{fill(texts::kTemporaryFolderUnusable, {location.string(), os_error(ENOTDIR)})};
  }
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return Error{fill(texts::kTemporaryFolderUnsafe, {location.string(), texts::kNotTheUsers})};
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return Error{fill(texts::kTemporaryFolderUnsafe, {location.string(), texts::kOthersWrite})};
  }
  return {};
}

// Before an administrator is asked: the helper would install this package. Its signature
// names the package that was downloaded, and it extracts into a whole bundle for this computer
// (in a scratch folder of the temporary folder, removed again). Otherwise a validly signed but
// unsuitable package would bring up a password prompt that can only fail, at every launch.
// `checked`: it was just extracted and checked in a staging folder.
Result<void> check_before_asking(const FileSystem& fs, const InstallContext& context,
                                 std::span<const unsigned char> package, bool checked) {
  Result<std::optional<std::string>> named = signed_file(context.signature);
  if (!named) return named.error();
  if (!*named) return Error{std::string(texts::kSignedFileMissing)};
  if (**named != context.package_name) {
    return Error{fill(texts::kSignedFileOther, {**named, context.package_name})};
  }
  if (checked) return {};
  std::error_code ec;
  const std::filesystem::path location =
      context.tmp_dir.empty() ? std::filesystem::temp_directory_path(ec) : context.tmp_dir;
  if (Result<void> safe = safe_temporary_folder(location); !safe) return safe;
  WorkFolders folders;
  Result<std::filesystem::path> scratch = make_work_folder(fs, location, kCheckPrefix);
  // A full temporary folder (or one over quota) checks nothing here: the helper, which checks
  // everything again, decides.
  if (!scratch) return out_of_space(scratch.error()) ? Result<void>() : scratch.error();
  folders.staging = *scratch;
  // From here on the scratch folder is reached through its descriptor, never by its path.
  UniqueFd fd = open_folder(folders.staging);
  if (!fd.valid()) return Error{os_error(errno)};
  const std::filesystem::path self = "/proc/self/fd/" + std::to_string(fd.get());
  if (Result<void> extracted = extract(package, self); !extracted) {
    return out_of_space(extracted.error()) ? Result<void>() : extracted;
  }
  return check_staged(context, fd);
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
// alone can change the helper and every folder above it, and once the package has been
// checked before asking. The main thread only
// starts pkexec; this thread waits for the dialog and the helper, so the window stays
// responsive and a second start of the app can hand itself over meanwhile.
Result<void> install_as_administrator(const FileSystem& fs, const InstallContext& context,
                                      std::span<const unsigned char> package, bool checked) {
  if (!context.on_main_thread) return Error{std::string(texts::kPrivilegedReplaceFailed)};
  if (Result<TrustedPath> trusted = open_trusted(context.swap_helper); !trusted) {
    return trusted.error();
  }
  if (Result<void> fits = check_before_asking(fs, context, package, checked); !fits) return fits;
  const PrivilegedRun run{context.pkexec, context.swap_helper, context.update_version,
                          context.signature};
  std::optional<Started> started;
  Result<void> posted = context.on_main_thread([&]() -> Result<void> {
    Result<Started> spawned = start_privileged(run, package);
    if (!spawned) return spawned.error();
    started = std::move(*spawned);
    return {};
  });
  if (!posted || !started) return Error{std::string(texts::kPrivilegedReplaceFailed)};
  return finish_privileged(*started);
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

  if (needs_administrator(bundle)) return install_as_administrator(fs, context, package, false);

  InstallContext resolved = context;
  resolved.bundle = bundle;
  std::optional<std::filesystem::path> location = work_location(fs, resolved, bundle_stat.st_dev);
  if (!location) return Error{std::string(texts::kNoWorkLocation)};

  WorkFolders folders;
  Result<std::filesystem::path> backup = make_work_folder(fs, *location, kBackupPrefix);
  if (!backup) return backup.error();
  folders.backup = *backup;
  if (Result<void> marked = mark_backup(folders.backup, bundle); !marked) return marked;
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
    return install_as_administrator(fs, context, package, true);
  }
  if (failure) {
    Recovery recovery = recover(fs, bundle, paths.backup, context.home);
    folders.keep_backup = recovery.keep_backup_folder;
    if (recovery.left_at) {
      return Error{fill(texts::kPreviousAppLeftAt, {recovery.left_at->string()})};
    }
    return failure->error;
  }

  // The exchange reaches the disk before the previous bundle is deleted: on a file system
  // without a journal, a power cut could otherwise keep the deletions and lose the exchange.
  std::vector<std::filesystem::path> changed = {bundle.parent_path()};
  if (location->lexically_normal() != changed[0]) changed.push_back(*location);
  flush_folders(fs, changed);
  remove_tree(std::exchange(folders.staging, {}));
  remove_tree(std::exchange(folders.backup, {}));
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);  // outcome ignored
  return {};
}

Result<std::optional<std::string>> signed_file(std::string_view signature_base64) {
  Result<std::string> text = base64::decode(signature_base64);
  if (!text) return text.error();
  Result<minisign::Signature> signature = minisign::parse_signature(*text);
  if (!signature) return signature.error();
  std::string_view comment = signature->trusted_comment;
  while (true) {
    const std::size_t end = comment.find(kFieldSeparator);
    const std::string_view field = comment.substr(0, end);
    if (field.starts_with(kFileField)) {
      return std::optional<std::string>(std::string(field.substr(kFileField.size())));
    }
    if (end == std::string_view::npos) return std::optional<std::string>();
    comment.remove_prefix(end + 1);
  }
}

std::vector<std::filesystem::path> work_candidates(const InstallContext& context) {
  std::vector<std::filesystem::path> out;
  if (!context.tmp_dir.empty()) out.push_back(context.tmp_dir);
  out.push_back(bundle_path(context.bundle).parent_path());
  return out;
}

}  // namespace zembu::update
