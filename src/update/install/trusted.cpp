/*
 * Walks from "/" down to a file, opening each component relative to the descriptor of the folder
 * before it and checking owner, write bits and links on the opened object itself. What was checked
 * is therefore what the next step starts from, even if a name is changed meanwhile. The last two
 * folders are handed to the caller as open descriptors.
 */
#include "update/install/trusted.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/format.h"
#include "update/install/privileged_texts.h"

namespace zembu::update {
namespace {

// Why `st` (of `path`) may not be trusted, or nothing when it may.
std::optional<Error> untrusted(const std::filesystem::path& path, const struct stat& st,
                               uid_t owner) {
  // Links come first because their mode bits usually grant everyone write access, which would give
  // the wrong reason.
  if (S_ISLNK(st.st_mode)) return Error{fill(texts::kPathIsLink, {path.string()})};
  if (st.st_uid != owner || (st.st_mode & kOthersWrite) != 0) {
    return Error{fill(texts::kPathNotTrusted, {path.string()})};
  }
  return std::nullopt;
}

}  // namespace

Result<TrustedPath> open_trusted(const std::filesystem::path& file, uid_t owner) {
  std::vector<std::string> parts;
  for (const std::filesystem::path& part : file.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == "..") {
      return Error{fill(texts::kPathNotTrusted, {file.string()})};
    }
    parts.push_back(name);
  }
  // Two parts guarantee two folders to keep: for /app/tool they are "/" and /app.
  if (!file.is_absolute() || parts.size() < 2) {
    return Error{fill(texts::kPathNotTrusted, {file.string()})};
  }

  // The folders on the way, from "/"; the last two are kept.
  std::vector<UniqueFd> folders;
  std::filesystem::path walked = "/";
  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  // Step 0 checks "/" itself, and step i checks part i - 1. For /opt/app/tool, steps 0 to 2 store
  // three folders and step 3 is the file.
  for (std::size_t i = 0; i <= parts.size(); ++i) {
    const bool last = i == parts.size();
    if (i > 0) {
      walked /= parts[i - 1];
      // O_PATH opens a final link itself instead of failing, so untrusted() can name it as a link.
      const int flags = O_NOFOLLOW | O_CLOEXEC | (last ? O_PATH : O_RDONLY | O_DIRECTORY);
      current = UniqueFd(::openat(folders.back().get(), parts[i - 1].c_str(), flags));
    }
    if (!current.valid()) {
      // A link where a folder is expected is refused as such, not as a missing folder.
      const int error = errno;
      // The error is saved above because fstatat may overwrite errno.
      struct stat link;
      if (i > 0 &&
          ::fstatat(folders.back().get(), parts[i - 1].c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(link.st_mode)) {
        return Error{fill(texts::kPathIsLink, {walked.string()})};
      }
      return Error{fill(texts::kPathUnreadable, {walked.string(), os_error(error)})};
    }
    if (::fstat(current.get(), &st) != 0) {
      return Error{fill(texts::kPathUnreadable, {walked.string(), os_error(errno)})};
    }
    if (std::optional<Error> refused = untrusted(walked, st, owner)) return *refused;
    if (!last) folders.push_back(std::move(current));
  }
  // `st` still describes the last component, the file.
  if (!S_ISREG(st.st_mode)) return Error{fill(texts::kPathNotTrusted, {file.string()})};

  TrustedPath out;
  out.file = st;
  out.folder = std::move(folders[folders.size() - 1]);
  out.parent = std::move(folders[folders.size() - 2]);
  out.folder_name = parts[parts.size() - 2];
  out.folder_path = file.parent_path();
  return out;
}

}  // namespace zembu::update
