#include "update/install/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/unique_fd.h"
#include "update/install/texts.h"

namespace zembu::update {
namespace {

constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;
// Set-uid, set-gid and sticky bits are never restored, nor write permission for the group and
// others: nobody but the owner may change the program the owner runs.
constexpr mode_t kPermissionBits = 0755;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

using Components = std::vector<std::string>;

Error os_failure(int error) {
  return Error{os_error(error)};
}

Error archive_failure(archive* a) {
  const char* text = archive_error_string(a);
  if (text != nullptr) return Error{text};
  return os_failure(archive_errno(a) != 0 ? archive_errno(a) : EIO);
}

// The components of an entry path once its first one is dropped: none for the top folder
// itself; no value when the path is absolute or climbs with "..".
std::optional<Components> inner_components(std::string_view path) {
  if (path.starts_with('/')) return std::nullopt;
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return Components{};
  std::string_view rest = path.substr(slash + 1);
  if (rest.starts_with('/')) return std::nullopt;
  Components out;
  while (!rest.empty()) {
    std::size_t end = rest.find('/');
    std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out.emplace_back(part);
  }
  return out;
}

std::string joined(const Components& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out.push_back('/');
    out += part;
  }
  return out;
}

int write_all(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return 0;
}

// Unpacks into one staging folder; keeps the folder of the previous entry open, since
// archives list a folder's entries together.
class Extractor {
 public:
  Extractor(UniqueFd root) : root_(std::move(root)), buffer_(kWriteBuffer) {}

  Result<void> entry(archive* a, archive_entry* e) {
    const char* raw = archive_entry_pathname(e);
    if (raw == nullptr) return archive_failure(a);
    std::optional<Components> parts = inner_components(raw);
    if (!parts) return Error{fill(texts::kEntryOutsideFolder, {raw})};
    const char* hardlink = archive_entry_hardlink(e);
    const mode_t type = archive_entry_filetype(e);
    if (parts->empty()) {  // the top folder itself
      if (hardlink != nullptr || type != AE_IFDIR) {
        return Error{fill(texts::kTopEntryNotFolder, {raw})};
      }
      return {};
    }
    std::string name = parts->back();
    parts->pop_back();

    if (hardlink == nullptr && type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK) {
      return Error{fill(texts::kUnsupportedEntry, {raw})};
    }
    if (type == AE_IFLNK && hardlink == nullptr) {
      Components at = *parts;
      at.push_back(name);
      const char* target = archive_entry_symlink(e);
      if (Result<void> safe = check_link(at, target ? target : "", raw); !safe) return safe;
    }
    std::optional<Components> target;
    if (hardlink != nullptr) {
      target = inner_components(hardlink);
      if (!target || target->empty()) return Error{fill(texts::kLinkOutsideFolder, {raw})};
    }

    Result<int> parent = open_parent(*parts);
    if (!parent) return parent.error();
    if (hardlink != nullptr) return link(*target, *parts, *parent, name, raw);
    switch (type) {
      case AE_IFDIR:
        return directory(*parts, *parent, name, e);
      case AE_IFLNK:
        return symlink(*parent, name, archive_entry_symlink(e));
      default:
        return file(a, e, *parent, name);
    }
  }

  // Folder permissions last, so that a folder without write permission could be filled.
  Result<void> finish() {
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      Result<UniqueFd> fd = walk(it->path, false);
      if (!fd) return fd.error();
      if (::fchmod(fd->get(), it->mode) != 0) return os_failure(errno);
      const timespec times[2] = {{0, UTIME_OMIT}, it->mtime};
      ::futimens(fd->get(), times);
    }
    return {};
  }

 private:
  struct Folder {
    Components path;
    mode_t mode;
    timespec mtime;
  };

  // A link at `at` (components below the staging folder) whose text is `target` must lead
  // to the staging folder or something inside it, and no ".." in it may back out of a link
  // (a link to "." would then lead to the staging folder's parent): neither of one made
  // earlier, nor of one that a later entry would make where a ".." passed.
  Result<void> check_link(const Components& at, std::string_view target, const char* raw) {
    if (target.empty() || target.starts_with('/')) {
      return Error{fill(texts::kLinkOutsideFolder, {raw})};
    }
    const std::string self = joined(at);
    if (climbed_.contains(self)) return Error{fill(texts::kLinkThroughLink, {raw})};
    Components stack(at.begin(), at.end() - 1);
    std::vector<std::string> climbed;
    while (!target.empty()) {
      std::size_t end = target.find('/');
      std::string_view part = target.substr(0, end);
      target = end == std::string_view::npos ? std::string_view{} : target.substr(end + 1);
      if (part.empty() || part == ".") continue;
      if (part != "..") {
        stack.emplace_back(part);
        continue;
      }
      if (stack.empty()) return Error{fill(texts::kLinkOutsideFolder, {raw})};
      std::string prefix;
      for (const std::string& component : stack) {
        prefix += prefix.empty() ? component : "/" + component;
        if (links_.contains(prefix)) return Error{fill(texts::kLinkThroughLink, {raw})};
        climbed.push_back(prefix);
      }
      stack.pop_back();
    }
    climbed_.insert(climbed.begin(), climbed.end());
    links_.insert(self);
    return {};
  }

  // Opens the folder `parts` below the root without following any link, creating the
  // missing folders when `create` is set.
  Result<UniqueFd> walk(const Components& parts, bool create) {
    UniqueFd fd(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd.valid()) return os_failure(errno);
    for (const std::string& part : parts) {
      if (create && ::mkdirat(fd.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
        return os_failure(errno);
      }
      UniqueFd next(
          ::openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid()) return os_failure(errno);
      fd = std::move(next);
    }
    return fd;
  }

  Result<int> open_parent(const Components& parts) {
    if (!parent_.valid() || parts != parent_path_) {
      parent_.reset();
      Result<UniqueFd> fd = walk(parts, true);
      if (!fd) return fd.error();
      parent_ = std::move(*fd);
      parent_path_ = parts;
    }
    return parent_.get();
  }

  // Makes room for a new entry of a name that an earlier entry took (tar rules: the later
  // entry wins). A folder is only replaced by a folder.
  static int clear(int parent, const std::string& name) {
    if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
    return errno;
  }

  Result<void> directory(Components path, int parent, const std::string& name, archive_entry* e) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0) {
      if (errno != EEXIST) return os_failure(errno);
      struct stat st;
      if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(errno);
      if (!S_ISDIR(st.st_mode)) {
        if (int error = clear(parent, name)) return os_failure(error);
        if (::mkdirat(parent, name.c_str(), 0755) != 0) return os_failure(errno);
      }
    }
    path.push_back(name);
    folders_.push_back({std::move(path),
                        archive_entry_perm(e) & kPermissionBits,
                        {archive_entry_mtime(e), archive_entry_mtime_nsec(e)}});
    return {};
  }

  Result<void> symlink(int parent, const std::string& name, const char* target) {
    if (::symlinkat(target, parent, name.c_str()) == 0) return {};
    if (errno != EEXIST) return os_failure(errno);
    if (int error = clear(parent, name)) return os_failure(error);
    if (::symlinkat(target, parent, name.c_str()) != 0) return os_failure(errno);
    return {};
  }

  Result<void> link(Components target, Components at, int parent, const std::string& name,
                    const char* raw) {
    std::string target_name = target.back();
    target.pop_back();
    Result<UniqueFd> from = walk(target, false);
    if (!from) return from.error();
    // A hard link to a symbolic link is another symbolic link, read from its own folder.
    struct stat st;
    if (::fstatat(from->get(), target_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
      ssize_t n = ::readlinkat(from->get(), target_name.c_str(), text.data(), text.size());
      if (n < 0) return os_failure(errno);
      text.resize(static_cast<std::size_t>(n));
      at.push_back(name);
      if (Result<void> safe = check_link(at, text, raw); !safe) return safe;
    }
    if (::linkat(from->get(), target_name.c_str(), parent, name.c_str(), 0) == 0) return {};
    if (errno != EEXIST) return os_failure(errno);
    if (int error = clear(parent, name)) return os_failure(error);
    if (::linkat(from->get(), target_name.c_str(), parent, name.c_str(), 0) != 0) {
      return os_failure(errno);
    }
    return {};
  }

  Result<void> file(archive* a, archive_entry* e, int parent, const std::string& name) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(::openat(parent, name.c_str(), kFlags, 0600));
    if (!fd.valid() && errno == EEXIST) {
      if (int error = clear(parent, name)) return os_failure(error);
      fd = UniqueFd(::openat(parent, name.c_str(), kFlags, 0600));
    }
    if (!fd.valid()) return os_failure(errno);

    // Blocks are gathered into one large buffer; a jump in offsets (a sparse file) flushes.
    std::size_t used = 0;
    off_t start = 0;
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int status = archive_read_data_block(a, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) return archive_failure(a);
      if (used > 0 &&
          (offset != start + static_cast<off_t>(used) || used + size > buffer_.size())) {
        if (int error = write_all(fd.get(), buffer_.data(), used, start)) return os_failure(error);
        used = 0;
      }
      if (used == 0) start = offset;
      if (size >= buffer_.size()) {
        if (int error = write_all(fd.get(), static_cast<const char*>(block), size, offset)) {
          return os_failure(error);
        }
        continue;
      }
      std::copy_n(static_cast<const char*>(block), size, buffer_.data() + used);
      used += size;
    }
    if (used > 0) {
      if (int error = write_all(fd.get(), buffer_.data(), used, start)) return os_failure(error);
    }
    if (archive_entry_size_is_set(e) && ::ftruncate(fd.get(), archive_entry_size(e)) != 0) {
      return os_failure(errno);
    }
    if (::fchmod(fd.get(), archive_entry_perm(e) & kPermissionBits) != 0) return os_failure(errno);
    const timespec times[2] = {{0, UTIME_OMIT},
                               {archive_entry_mtime(e), archive_entry_mtime_nsec(e)}};
    ::futimens(fd.get(), times);
    if (int error = fd.close()) return os_failure(error);
    return {};
  }

  UniqueFd root_;
  std::set<std::string> links_;    // the links made so far, as paths below the root
  std::set<std::string> climbed_;  // the places a link's ".." backed out of
  UniqueFd parent_;
  Components parent_path_;
  std::vector<char> buffer_;
  std::vector<Folder> folders_;
};

}  // namespace

Result<void> extract(std::span<const unsigned char> package, const std::filesystem::path& staging) {
  UniqueFd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return os_failure(errno);

  ArchivePtr a(archive_read_new());
  if (!a) return os_failure(ENOMEM);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return archive_failure(a.get());
  }
  Extractor extractor(std::move(root));
  for (;;) {
    archive_entry* e = nullptr;
    int status = archive_read_next_header(a.get(), &e);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return archive_failure(a.get());
    Result<void> done = extractor.entry(a.get(), e);
    if (!done) return done;
  }
  return extractor.finish();
}

}  // namespace zembu::update
