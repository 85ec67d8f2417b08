/*
 * Collects output in a uniquely named temporary file and moves it to the destination with one
 * rename. The calls run create, write as often as needed, then commit once, which closes the
 * descriptor. An `fd_` of -1 and an empty `temporary_` mark what is already given up; the
 * destructor closes and deletes the rest.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/format.h"

namespace zembu::release {
namespace {

constexpr std::string_view kTemporarySuffix = ".partial-XXXXXX";

Error file_error(const std::filesystem::path& path, int error) {
  return Error{path.string() + ": " + os_error(error)};
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& destination) {
  std::string pattern = destination.string();
  pattern.append(kTemporarySuffix);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return file_error(destination, errno);
  return OutputFile(destination, std::filesystem::path(name.data()), fd);
}

OutputFile::OutputFile(std::filesystem::path destination, std::filesystem::path temporary, int fd)
    : destination_(std::move(destination)), temporary_(std::move(temporary)), fd_(fd) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_) {
  // Without these two lines the moved-from object's destructor would close the descriptor and
  // delete the file that now belong to the new object.
  other.fd_ = -1;
  other.temporary_.clear();
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Result<void> OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return file_error(temporary_, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> OutputFile::commit(Replace replace) {
  // The umask can only be read by setting it, hence the pair of calls. mkostemp creates the file
  // as 0600; a umask of 022 makes it 0644 here.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd_, 0666 & ~mask) != 0 || ::fsync(fd_) != 0) {
    return file_error(temporary_, errno);
  }
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return file_error(temporary_, errno);
  unsigned flags = replace == Replace::Refused ? RENAME_NOREPLACE : 0;
  if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, destination_.c_str(), flags) != 0) {
    return file_error(destination_, errno);
  }
  temporary_.clear();
  return {};
}

}  // namespace zembu::release
