// The installer's file-system seam: the calls that decide how a bundle is replaced, as
// replaceable functions, so that tests can make any step fail. Each returns 0 or an errno.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>

#include "base/result.h"

namespace zembu::update {

struct FileSystem {
  using Path = std::filesystem::path;
  std::function<int(const Path&, struct stat&)> lstat;     // does not follow a link
  std::function<int(const Path&, struct stat&)> stat;      // follows links
  std::function<int(const Path&, mode_t)> make_directory;  // fails on EEXIST
  std::function<int(const Path&, mode_t)> set_mode;
  std::function<int(const Path& from, const Path& to)> rename;  // replaces `to`
  std::function<int(const Path& from, const Path& to)> rename_no_replace;
  std::function<int(const Path& a, const Path& b)> exchange;  // atomic swap of two paths
  std::function<Result<void>(int dir_fd)> flush_tree;         // see update/install/flush.h
  std::function<Result<void>(int dir_fd)> flush_folder;
};

// The real calls.
FileSystem system_file_system();

}  // namespace zembu::update
