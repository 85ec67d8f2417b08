// A file written under a temporary name beside its destination and renamed into place
// once complete, so that a failed command leaves no partial file behind.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace zembu::release {

enum class Replace { Allowed, Refused };

class OutputFile {
 public:
  // Creates the temporary file in the destination's folder.
  static Result<OutputFile> create(const std::filesystem::path& destination);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  ~OutputFile();  // removes the temporary file unless it was committed

  int fd() const { return fd_; }
  // The temporary file's path, for a program that writes it by name.
  const std::filesystem::path& temporary() const { return temporary_; }
  const std::filesystem::path& destination() const { return destination_; }
  Result<void> write(std::string_view bytes);
  // Closes the file, gives it the usual permissions (0666 less the umask) and renames it
  // to the destination. With Replace::Refused an existing destination fails the commit.
  Result<void> commit(Replace replace);

 private:
  OutputFile(std::filesystem::path destination, std::filesystem::path temporary, int fd);

  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  int fd_ = -1;
};

}  // namespace zembu::release
