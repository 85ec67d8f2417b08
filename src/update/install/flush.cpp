#include "update/install/flush.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/unique_fd.h"

namespace zembu::update {
namespace {

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

Error os_failure(int error) {
  return Error{os_error(error)};
}

int fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

struct Walk {
  // An entry that the owner may not open (a package may hold a file of mode 0200, or a
  // folder of mode 0300): reached by flushing the whole file system at the end.
  bool unopenable = false;
};

// Flushes every regular file and folder below `dir_fd`, then the folder itself.
Result<void> flush_below(int dir_fd, Walk& walk) {
  UniqueFd own(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!own.valid()) return os_failure(errno);
  std::unique_ptr<DIR, DirClose> dir(::fdopendir(own.get()));
  if (!dir) return os_failure(errno);
  own.release();
  ::rewinddir(dir.get());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return os_failure(errno);
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return os_failure(errno);
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    // A link's own inode goes to the disk with its folder's entries.
    if (type != DT_DIR && type != DT_REG) continue;
    const int flags =
        (type == DT_DIR ? O_DIRECTORY : O_NONBLOCK) | O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(::openat(::dirfd(dir.get()), name.c_str(), flags));
    if (!fd.valid()) {
      if (errno != EACCES) return os_failure(errno);
      walk.unopenable = true;
      continue;
    }
    if (type == DT_DIR) {
      if (Result<void> done = flush_below(fd.get(), walk); !done) return done;
    } else if (int error = fsync_fd(fd.get())) {
      return os_failure(error);
    }
  }
  if (int error = fsync_fd(dir_fd)) return os_failure(error);
  return {};
}

}  // namespace

// Measured with bench/install_bench.cpp (a bundle of about 2000 files): flushing each entry
// took 6.7 s, the file system 0.45 s.
Result<void> flush_tree(int dir_fd) {
  return flush_tree(dir_fd, FlushWay::file_system);
}

Result<void> flush_tree(int dir_fd, FlushWay way) {
  Walk walk;
  if (way == FlushWay::each_entry) {
    if (Result<void> done = flush_below(dir_fd, walk); !done) return done;
  }
  if (way == FlushWay::file_system || walk.unopenable) {
    if (::syncfs(dir_fd) != 0) return os_failure(errno);
  }
  return {};
}

Result<void> flush_folder(int dir_fd) {
  if (int error = fsync_fd(dir_fd)) return os_failure(error);
  return {};
}

}  // namespace zembu::update
