// Runs the programs a release step hands work to (minisign, gpg, Debian's package tools),
// found on PATH, without a shell.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace zembu::release {

struct RunOptions {
  std::optional<std::filesystem::path> cwd;     // the folder it runs in; ours when none
  std::optional<std::filesystem::path> output;  // its standard output goes to this file
  bool quiet = false;                           // its standard output is dropped
  bool silent = false;                          // and its standard error too
};

// Runs `argv` and waits for it: done when it exits with 0. Its standard error is ours, and
// so is its standard input (minisign and gpg may ask for a key's password on the terminal).
// Meanwhile this process ignores Ctrl-C and Ctrl-\, as system() does: they end the program,
// and the caller then removes what it had begun.
Result<void> run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace zembu::release

namespace zembu::release {

// A scratch folder made under the system's temporary folder (or beside `near` when given,
// on the same file system), removed with all it holds when it goes unless kept.
class ScratchFolder {
 public:
  static Result<ScratchFolder> make(std::string_view prefix,
                                    const std::optional<std::filesystem::path>& near = {});
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder();
  const std::filesystem::path& path() const { return path_; }
  // It is no scratch folder any more (it was renamed into place).
  void keep() { path_.clear(); }

 private:
  explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace zembu::release
