/*
 * Names, creates, marks and deletes the installer's temporary folders. A folder's name is a known
 * prefix plus random characters, and that same shape later lets a clean-up recognise the folder,
 * so making names and recognising them must stay in step. mark_backup() stores the bundle's path
 * in a backup folder; remove_leftovers() reads it back through bundle_in_place() to decide whether
 * the app kept there may go. Deletion itself is left to remove_tree(), which reports nothing to
 * its caller.
 */
#include "update/install/leftovers.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include "base/format.h"
#include "base/unique_fd.h"
#include "update/install/bundle.h"
#include "update/install/install.h"

namespace zembu::update {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Bounds the names make_work_folder() tries; when all of them are taken it fails with EEXIST.
constexpr int kAttempts = 100;
constexpr std::size_t kMaxMark = 4096;

bool is_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool has_suffix_after(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kRandomLength || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    if (!is_alnum(c)) return false;
  }
  return true;
}

// Six characters from the kernel's random source; a uniform draw (bytes at or above the
// largest multiple of 62 are drawn again).
Result<std::string> random_suffix() {
  std::string out;
  while (out.size() < kRandomLength) {
    std::array<unsigned char, 16> bytes;
    ssize_t n = getrandom(bytes.data(), bytes.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{os_error(errno)};
    }
    for (ssize_t i = 0; i < n && out.size() < kRandomLength; ++i) {
      // 248 is 4 * 62, so each character stands for four byte values: 247 gives index 61, the last
      // one, while 248 would give index 0 a fifth chance and is dropped.
      if (bytes[i] < 248) out.push_back(kAlphabet[bytes[i] % kAlphabet.size()]);
    }
  }
  return out;
}

// Whether the backup folder `backup` names a bundle that is in place and a whole bundle of
// `identifier`: then the previous app it holds is not the only copy.
bool bundle_in_place(const std::filesystem::path& backup, std::string_view identifier) {
  // Without an identifier nothing can be confirmed, so the caller keeps the backup.
  if (identifier.empty()) return false;
  const std::filesystem::path mark = backup / kBackupBundle;
  // O_NONBLOCK keeps a FIFO of this name from blocking the open, and O_NOFOLLOW refuses a symbolic
  // link.
  UniqueFd fd(::open(mark.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  std::string path(kMaxMark, '\0');
  ssize_t n = ::read(fd.get(), path.data(), path.size());
  // A read that fills the buffer may have cut the path short, so a mark of 4096 bytes or more
  // counts as unreadable, as an empty one does.
  if (n <= 0 || static_cast<std::size_t>(n) == path.size()) return false;
  path.resize(static_cast<std::size_t>(n));
  UniqueFd bundle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return bundle.valid() && check_installed_bundle(bundle.get(), identifier).ok();
}

}  // namespace

Result<void> mark_backup(const std::filesystem::path& backup, const std::filesystem::path& bundle) {
  const std::filesystem::path mark = backup / kBackupBundle;
  // With O_EXCL a backup folder is marked once: a second call fails with EEXIST and leaves the
  // first path in place.
  UniqueFd fd(::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return Error{os_error(errno)};
  // The bare path without newline or terminator, because bundle_in_place() takes the whole content
  // as the path.
  const std::string text = bundle.string();
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return Error{os_error(errno == 0 ? EIO : errno)};
  }
  return {};
}

bool is_work_folder_name(std::string_view name) {
  return has_suffix_after(name, kBackupPrefix) || has_suffix_after(name, kStagingPrefix) ||
         has_suffix_after(name, kCheckPrefix);
}

Result<std::string> work_folder_name(std::string_view prefix) {
  Result<std::string> suffix = random_suffix();
  if (!suffix) return suffix.error();
  return std::string(prefix) + *suffix;
}

Result<std::filesystem::path> make_work_folder(const FileSystem& fs,
                                               const std::filesystem::path& location,
                                               std::string_view prefix) {
  // Starting at EEXIST lets the loop begin; after that a taken name repeats it and any other error
  // ends it at once.
  int error = EEXIST;
  for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
    Result<std::string> name = work_folder_name(prefix);
    if (!name) return name.error();
    std::filesystem::path path = location / *name;
    error = fs.make_directory(path, 0700);
    if (error == 0) return path;
  }
  return Error{os_error(error)};
}

void remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  // A folder whose owner cannot write it (a package may hold one) keeps its entries:
  // give the owner access to every folder, then try again.
  struct stat st;
  // lstat() and the folder test come before chmod(), which would follow a link and change its
  // target.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  // Each folder is opened up in the loop body, before increment() descends into it, so it can be
  // listed by then. The iterator does not enter links to folders.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ::chmod(it->path().c_str(), (st.st_mode & 07777) | S_IRWXU);
    }
  }
  std::filesystem::remove_all(path, ec);
}

namespace {
constexpr std::chrono::seconds kCheckFolderAge = std::chrono::minutes(10);
}  // namespace

void remove_leftovers(std::span<const std::filesystem::path> locations, std::chrono::seconds age,
                      std::string_view identifier) {
  const std::time_t now = std::time(nullptr);
  for (const std::filesystem::path& location : locations) {
    // Collected during the scan and removed after it, so that the location does not change while
    // its entries are being read.
    std::vector<std::filesystem::path> old;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(location, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!is_work_folder_name(name)) continue;
      struct stat st;
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      // Root's folders and a user's are each left to a run under the same account.
      if (st.st_uid != ::geteuid()) continue;
      // A check folder is the check's alone, which ends within minutes: one left by a kill
      // goes at the next update.
      const std::chrono::seconds limit =
          name.starts_with(kCheckPrefix) ? std::min(age, kCheckFolderAge) : age;
      // A modification time in the future gives a negative age, which keeps the folder. With the
      // default 24 hours a check folder's limit is 10 minutes; with an age of 5 minutes it is 5.
      if (now - st.st_mtime < limit.count()) continue;
      struct stat inner;
      // A backup folder without kBackupEntry holds no app and goes by age alone.
      if (name.starts_with(kBackupPrefix) &&
          ::lstat((it->path() / kBackupEntry).c_str(), &inner) == 0 &&
          !bundle_in_place(it->path(), identifier)) {
        continue;
      }
      old.push_back(it->path());
    }
    for (const std::filesystem::path& path : old) remove_tree(path);
  }
}

}  // namespace zembu::update
