// The last step of pack and publish: the package as every app takes it. A published package
// is never replaced, so one that every app refuses could never be mended; it is refused here
// instead, by the app's own code.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "base/format.h"
#include "fd.h"
#include "steps.h"
#include "update/install/bundle.h"
#include "update/install/extract.h"
#include "update/install/libraries.h"

namespace zembu::release {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRefused = "{}: every app would refuse this package: {}";

// A scratch folder, removed with all it holds when it goes.
class Scratch {
 public:
  static Result<Scratch> make() {
    std::string pattern = (fs::temp_directory_path() / "zembu-release-check-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return Error{fill("{}: {}", {pattern, os_error(errno)})};
    return Scratch(pattern);
  }
  Scratch(Scratch&& other) noexcept : path_(std::exchange(other.path_, fs::path())) {}
  Scratch& operator=(Scratch&&) = delete;
  ~Scratch() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit Scratch(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

}  // namespace

Result<void> check_package(const fs::path& package, const fs::path& shown,
                           std::string_view identifier, std::string_view version) {
  std::ifstream in(package, std::ios::binary);
  if (!in) return Error{fill("{}: {}", {package.string(), os_error(errno)})};
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  if (in.bad()) return Error{fill("{}: cannot be read back", {package.string()})};
  Result<Scratch> scratch = Scratch::make();
  if (!scratch) return scratch.error();
  const auto refused = [&](const Error& error) {
    return Error{fill(kRefused, {shown.string(), error.message})};
  };
  if (Result<void> extracted = update::extract(bytes, scratch->path()); !extracted) {
    return refused(extracted.error());
  }
  Fd folder(::open(scratch->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return Error{fill("{}: {}", {scratch->path().string(), os_error(errno)})};
  Result<update::BundleRecord> record = update::check_new_bundle(folder.get(), identifier, version);
  if (!record) return refused(record.error());
  if (Result<void> runs = update::check_libraries(folder.get(), record->paths); !runs) {
    return refused(runs.error());
  }
  return {};
}

}  // namespace zembu::release
