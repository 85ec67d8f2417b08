// Small file helpers of the installer's tests: whole files read and written, and the
// bundle record of a tree written as `cmake --install` writes it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "update/install/bundle.h"

namespace zembu::update::test_files {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A real program for this machine (the swap helper of this build), then `tag`: the tag
// tells one version's program from another's.
inline std::string program(const std::string& tag = "") {
  static const std::string bytes = read_file(fs::path(ZEMBU_BINARY_DIR) / "zembu-swap");
  return bytes + tag;
}

// Every path below `dir` as the record lists them: relative, sorted, without the record.
inline std::vector<std::string> paths_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    std::string path = it->path().lexically_relative(dir).string();
    if (path != kBundleRecord) out.push_back(path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zembu::update::test_files
