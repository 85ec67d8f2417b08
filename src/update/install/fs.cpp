/*
 * Binds each replaceable call of the installer to its system call, turning the -1 and errno
 * convention into a plain returned error number, while the two flushes pass on their own result.
 */
#include "update/install/fs.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "update/install/flush.h"

namespace zembu::update {
namespace {

// The argument's system call has finished before the body runs, so errno is still that call's; it
// is read only on failure, since success does not reset it.
int status(int result) {
  return result == 0 ? 0 : errno;
}

}  // namespace

FileSystem system_file_system() {
  FileSystem fs;
  fs.lstat = [](const FileSystem::Path& p, struct stat& st) {
    return status(::lstat(p.c_str(), &st));
  };
  fs.stat = [](const FileSystem::Path& p, struct stat& st) {
    return status(::stat(p.c_str(), &st));
  };
  fs.make_directory = [](const FileSystem::Path& p, mode_t mode) {
    return status(::mkdir(p.c_str(), mode));
  };
  // Unlike the mode given to mkdir, this one is not cut by the umask.
  fs.set_mode = [](const FileSystem::Path& p, mode_t mode) {
    return status(::chmod(p.c_str(), mode));
  };
  fs.rename = [](const FileSystem::Path& from, const FileSystem::Path& to) {
    return status(::rename(from.c_str(), to.c_str()));
  };
  // An existing `to` gives EEXIST and stays untouched.
  fs.rename_no_replace = [](const FileSystem::Path& from, const FileSystem::Path& to) {
    return status(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
  };
  // Both paths must exist, on one mount; otherwise neither changes.
  fs.exchange = [](const FileSystem::Path& a, const FileSystem::Path& b) {
    return status(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
  };
  fs.flush_tree = [](int dir_fd) { return update::flush_tree(dir_fd); };
  fs.flush_folder = [](int dir_fd) { return update::flush_folder(dir_fd); };
  return fs;
}

}  // namespace zembu::update
