#include "update/install/administer.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "update/install/bundle.h"
#include "update/install/extract.h"
#include "update/install/flush.h"
#include "update/install/leftovers.h"
#include "update/install/libraries.h"
#include "update/install/privileged_texts.h"
#include "update/install/recovery.h"
#include "update/install/texts.h"
#include "update/verify/signature.h"
#include "update/verify/version.h"

namespace zembu::update {
namespace {

constexpr mode_t kLockMode = 0600;
constexpr mode_t kLockFolderMode = 0700;
constexpr auto kLockPoll = std::chrono::milliseconds(50);
constexpr int kAttempts = 100;

constexpr std::string_view kSwapped = "swapped";
constexpr std::string_view kFailed = "failed";

Error os_failure(int error) {
  return Error{os_error(error)};
}

// A new root-only folder in `parent`, and its name.
struct WorkFolder {
  std::string name;
  UniqueFd fd;
};

Result<WorkFolder> make_folder_at(int parent, std::string_view prefix) {
  int error = EEXIST;
  for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
    Result<std::string> name = work_folder_name(prefix);
    if (!name) return name.error();
    if (::mkdirat(parent, name->c_str(), 0700) != 0) {
      error = errno;
      continue;
    }
    UniqueFd fd(::openat(parent, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return os_failure(errno);
    return WorkFolder{std::move(*name), std::move(fd)};
  }
  return os_failure(error);
}

// The names in the folder `dir_fd`, without "." and "..".
Result<std::vector<std::string>> entries(int dir_fd) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    return os_failure(error);
  }
  std::vector<std::string> out;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
    errno = 0;
  }
  int error = errno;
  ::closedir(dir);
  if (error != 0) return os_failure(error);
  return out;
}

bool exists_at(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The work of one run: the staging folder is removed whatever the outcome (after an
// exchange it holds the previous app); the backup folder unless it holds the only copy.
struct Work {
  int parent;
  std::optional<WorkFolder> staging;
  std::optional<WorkFolder> backup;
  bool keep_backup = false;

  explicit Work(int parent_fd) : parent(parent_fd) {}
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  ~Work() {
    if (staging) remove_tree_at(parent, staging->name);
    if (backup && !keep_backup) remove_tree_at(parent, backup->name);
  }
};

Administered failed(std::string reason) {
  return Administered{false, std::nullopt, std::move(reason)};
}

// Removes what a helper killed mid-update left in `parent` for the bundle `bundle_name`:
// root's work folders of that bundle, never following a link. Only under the lock, and only
// once the bundle has been found whole: then no other helper works there, and a backup
// folder holds an older copy of the bundle at most.
void sweep_work_folders(int parent, const std::string& bundle_name) {
  Result<std::vector<std::string>> names = entries(parent);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!is_helper_work_folder(name, bundle_name)) continue;
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    remove_tree_at(parent, name);
  }
}

// The signature and the versions: the signed version is the announced one and newer than
// the installed bundle's.
Result<void> check_versions(const TrustedPath& bundle, std::span<const unsigned char> package,
                            const Announced& announced, const BuiltIn& built_in) {
  if (Result<void> verified = verify_package(built_in.pubkeys, announced.signature, package,
                                             announced.version, true, now());
      !verified) {
    return verified;
  }
  Result<BundleRecord> installed = check_installed_bundle(bundle.folder.get(), built_in.identifier);
  if (!installed) return installed.error();
  Result<Version> next = parse_version(strip_v(announced.version));
  if (!next) return next.error();
  Result<Version> current = parse_version(strip_v(installed->version));
  if (!current) return current.error();
  if (compare(*next, *current) <= 0) {
    return Error{fill(texts::kNotNewer, {announced.version, installed->version})};
  }
  return {};
}

// Extracts into the new staging folder and makes the tree the installed bundle's.
Result<void> stage(Work& work, const TrustedPath& bundle, std::span<const unsigned char> package,
                   const Announced& announced, const BuiltIn& built_in) {
  struct stat owner;
  if (::fstat(bundle.folder.get(), &owner) != 0) return os_failure(errno);
  Result<WorkFolder> staging =
      make_folder_at(work.parent, helper_work_prefix(kStagingPrefix, bundle.folder_name));
  if (!staging) return staging.error();
  work.staging = std::move(*staging);
  const int fd = work.staging->fd.get();
  // The extraction opens the folder by this name, which is the descriptor itself.
  const std::filesystem::path self = "/proc/self/fd/" + std::to_string(fd);
  if (Result<void> extracted = extract(package, self); !extracted) return extracted;
  if (Result<void> owned = own_tree(fd, owner.st_uid, owner.st_gid); !owned) return owned;
  Result<BundleRecord> checked = check_new_bundle(fd, built_in.identifier, announced.version);
  if (!checked) return checked.error();
  if (Result<void> runs = check_libraries(fd, checked->paths); !runs) return runs;
  // The installed bundle's mode, never wider for the group and others.
  if (::fchmod(fd, owner.st_mode & 0777 & ~kOthersWrite) != 0) return os_failure(errno);
  return flush_tree(fd);
}

// Puts the staging folder in the bundle's place: one exchange, else two moves through a new
// backup folder. 0 or the errno of the failed step.
int replace(Work& work, const std::string& bundle_name) {
  const std::string& staging = work.staging->name;
  if (::renameat2(work.parent, staging.c_str(), work.parent, bundle_name.c_str(),
                  RENAME_EXCHANGE) == 0) {
    return 0;
  }
  Result<WorkFolder> backup =
      make_folder_at(work.parent, helper_work_prefix(kBackupPrefix, bundle_name));
  if (!backup) return EIO;
  work.backup = std::move(*backup);
  const int backup_fd = work.backup->fd.get();
  const std::string entry(kBackupEntry);
  if (int error = move_no_replace(work.parent, bundle_name, backup_fd, entry)) return error;
  if (int error = move_no_replace(work.parent, staging, work.parent, bundle_name)) {
    move_no_replace(backup_fd, entry, work.parent, bundle_name);  // the recovery handles a failure
    return error;
  }
  return 0;
}

// After a failed replacement: when the bundle path is empty and the previous app is only in
// the backup folder, moves it beside the bundle under the kept-backup name, else keeps the
// backup folder. Where it was left, if it had to be saved.
std::optional<std::filesystem::path> recover(Work& work, const TrustedPath& bundle) {
  if (exists_at(work.parent, bundle.folder_name) || !work.backup) return std::nullopt;
  const std::string entry(kBackupEntry);
  if (!exists_at(work.backup->fd.get(), entry)) return std::nullopt;
  const std::string kept = kept_backup_name(bundle.folder_path);
  if (move_no_replace(work.backup->fd.get(), entry, work.parent, kept) == 0) {
    return bundle.folder_path.parent_path() / kept;
  }
  work.keep_backup = true;
  return bundle.folder_path.parent_path() / work.backup->name / entry;
}

// The lock of the folder `parent`: a root-only file in the root-only `folder`, named after the
// parent's device and inode, so that no other account can open it, let alone hold it. Held
// until the descriptor is closed; waited for at most `wait`.
Result<UniqueFd> lock_parent(int parent, const std::filesystem::path& folder,
                             std::chrono::milliseconds wait, const std::filesystem::path& bundle) {
  if (::mkdir(folder.c_str(), kLockFolderMode) != 0 && errno != EEXIST) {
    return Error{fill(texts::kLockUnavailable, {folder.string(), os_error(errno)})};
  }
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!dir.valid() || ::fstat(dir.get(), &st) != 0) {
    return Error{fill(texts::kLockUnavailable, {folder.string(), os_error(errno)})};
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return Error{fill(texts::kLockUnsafe, {folder.string()})};
  }
  struct stat folder_stat;
  if (::fstat(parent, &folder_stat) != 0) return os_failure(errno);
  const std::string name =
      std::to_string(folder_stat.st_dev) + "-" + std::to_string(folder_stat.st_ino) + ".lock";
  const std::string path = (folder / name).string();
  UniqueFd lock(
      ::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockMode));
  if (!lock.valid() || ::fstat(lock.get(), &st) != 0) {
    return Error{fill(texts::kLockUnavailable, {path, os_error(errno)})};
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return Error{fill(texts::kLockUnsafe, {path})};
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return Error{fill(texts::kLockUnavailable, {path, os_error(errno)})};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error{fill(texts::kBundleBusy, {bundle.string()})};
    }
    std::this_thread::sleep_for(kLockPoll);
  }
  return lock;
}

// The entry `bundle.folder_name` of the parent is still the folder that was checked.
Result<void> still_the_checked_folder(const TrustedPath& bundle) {
  UniqueFd again(::openat(bundle.parent.get(), bundle.folder_name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat now;
  struct stat checked;
  if (!again.valid() || ::fstat(again.get(), &now) != 0 ||
      ::fstat(bundle.folder.get(), &checked) != 0 || now.st_dev != checked.st_dev ||
      now.st_ino != checked.st_ino) {
    return Error{fill(texts::kBundleChanged, {bundle.folder_path.string()})};
  }
  return {};
}

bool random_tail(std::string_view tail) {
  if (tail.size() != kRandomLength) return false;
  for (char c : tail) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string helper_work_prefix(std::string_view prefix, std::string_view bundle_name) {
  return std::string(prefix) + std::string(bundle_name) + ".";
}

bool is_helper_work_folder(std::string_view name, std::string_view bundle_name) {
  for (std::string_view prefix : {kStagingPrefix, kBackupPrefix}) {
    const std::string ours = helper_work_prefix(prefix, bundle_name);
    if (name.starts_with(ours) && random_tail(name.substr(ours.size()))) return true;
  }
  return false;
}

Administered administer(const TrustedPath& bundle, std::span<const unsigned char> package,
                        const Announced& announced, const BuiltIn& built_in) {
  // Two updates of one folder wait for each other, for a while; the lock comes first, so
  // that what is checked below is what is replaced.
  Result<UniqueFd> lock = lock_parent(bundle.parent.get(), built_in.lock_folder, built_in.lock_wait,
                                      bundle.folder_path);
  if (!lock) return failed(lock.error().message);
  if (Result<void> same = still_the_checked_folder(bundle); !same) {
    return failed(same.error().message);
  }
  if (Result<void> checked = check_versions(bundle, package, announced, built_in); !checked) {
    return failed(checked.error().message);
  }
  // The installed bundle is whole (just checked), so a backup folder of it holds an older
  // copy at most.
  sweep_work_folders(bundle.parent.get(), bundle.folder_name);
  Work work(bundle.parent.get());
  if (Result<void> staged = stage(work, bundle, package, announced, built_in); !staged) {
    return failed(staged.error().message);
  }
  if (int error = replace(work, bundle.folder_name)) {
    Administered outcome = failed(os_error(error));
    outcome.left_at = recover(work, bundle);
    return outcome;
  }
  if (Result<void> flushed = flush_folder(work.parent); !flushed) {
    // The new app is in place; the disk may still hold the previous one after a power cut.
    return Administered{true, std::nullopt, flushed.error().message};
  }
  return Administered{true, std::nullopt, {}};
}

std::string report(const Administered& outcome) {
  if (outcome.swapped) return std::string(kSwapped) + "\n";
  std::string out = std::string(kFailed) + "\n";
  if (outcome.left_at) out += outcome.left_at->string() + "\n";
  return out;
}

int move_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system without the flag: the folders are root's, so no one else can take the
  // name between the check and the rename.
  if (exists_at(to_dir, to)) return EEXIST;
  return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
}

Result<void> own_tree(int dir_fd, uid_t uid, gid_t gid) {
  struct stat st;
  if (::fstat(dir_fd, &st) != 0) return os_failure(errno);
  if (::fchown(dir_fd, uid, gid) != 0) return os_failure(errno);
  if (::fchmod(dir_fd, st.st_mode & 0777 & ~kOthersWrite) != 0) return os_failure(errno);
  Result<std::vector<std::string>> names = entries(dir_fd);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(errno);
    if (S_ISDIR(st.st_mode)) {
      UniqueFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.valid()) return os_failure(errno);
      if (Result<void> owned = own_tree(sub.get(), uid, gid); !owned) return owned;
      continue;
    }
    if (::fchownat(dir_fd, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) {
      return os_failure(errno);
    }
    if (S_ISLNK(st.st_mode)) continue;
    // Set after the owner: a change of owner may clear mode bits.
    if (::fchmodat(dir_fd, name.c_str(), st.st_mode & 0777 & ~kOthersWrite, 0) != 0) {
      return os_failure(errno);
    }
  }
  return {};
}

void remove_tree_at(int parent, const std::string& name) {
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return;
  UniqueFd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return;
  if (Result<std::vector<std::string>> names = entries(dir.get())) {
    for (const std::string& entry : *names) remove_tree_at(dir.get(), entry);
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace zembu::update
