// Whether a program may be run as root: the file and every folder above it belong to root
// and no one else may write them, so no other user can change or replace what runs. The
// update's administrator step checks the swap helper this way before asking, and the
// helper checks itself again once it runs as root.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace zembu::update {

// The bits by which users other than the owner could change a file or a folder.
inline constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// A regular file reached from "/" one component at a time without following any link, with
// the folder that holds it and the folder above that kept open.
struct TrustedPath {
  UniqueFd folder;          // the folder that holds the file (the bundle, for the helper)
  UniqueFd parent;          // the folder above it (where the bundle is replaced)
  std::string folder_name;  // the folder's name in `parent`
  std::filesystem::path folder_path;
  struct stat file {};  // the file's own metadata
};

// Walks the absolute `file` from "/" and checks that each folder on the way and the file
// itself belong to `owner` and are writable by neither group nor others, and that none is a
// link. The file must sit in a folder below "/" (its `parent` may be "/" itself). Fails with one
// line naming the first path that does not pass.
Result<TrustedPath> open_trusted(const std::filesystem::path& file, uid_t owner = 0);

}  // namespace zembu::update
