// zembu-swap install VERSION SIGNATURE < PACKAGE: the update's administrator step, run as
// root through pkexec. It replaces only the bundle it belongs to, and only once it has
// checked that root alone can change itself and every folder above it. It reads the
// package from standard input into its own memory, verifies it with the key built into it
// (or one of the further keys built in; never one it is given), installs it as administer.h tells,
// and prints "swapped", or "failed" (and where the previous app was left). Reasons go to standard
// error.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "update/install/administer.h"
#include "update/install/privileged_texts.h"
#include "zembu_swap_built_in.h"

namespace {

constexpr const char* kSelf = "/proc/self/exe";

int refuse(const std::string& reason) {
  std::fprintf(stderr, "zembu-swap: %s\n", reason.c_str());
  std::fputs("failed\n", stdout);
  return 1;
}

zembu::Result<std::vector<unsigned char>> read_package() {
  std::vector<unsigned char> out;
  std::vector<unsigned char> chunk(std::size_t{1} << 20);
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return zembu::Error{zembu::os_error(errno)};
    }
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > zembu::update::kMaxPackageSize) {
      return zembu::Error{zembu::fill(zembu::update::texts::kPackageTooLarge,
                                      {std::to_string(zembu::update::kMaxPackageSize)})};
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  }
}

// This very program, reached from "/" through folders that only root can change.
zembu::Result<zembu::update::TrustedPath> open_self() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink(kSelf, ec);
  if (ec) return zembu::Error{zembu::os_error(ec.value())};
  zembu::Result<zembu::update::TrustedPath> trusted = zembu::update::open_trusted(self);
  if (!trusted) return trusted;
  struct stat running;
  if (::stat(kSelf, &running) != 0) return zembu::Error{zembu::os_error(errno)};
  if (running.st_dev != trusted->file.st_dev || running.st_ino != trusted->file.st_ino) {
    return zembu::Error{zembu::fill(zembu::update::texts::kHelperNotSelf, {self.string()})};
  }
  return trusted;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string_view(argv[1]) != "install") {
    return refuse(std::string(zembu::update::texts::kHelperUsage));
  }
  if (::geteuid() != 0) return refuse(std::string(zembu::update::texts::kHelperNotRoot));
  ::umask(022);
  zembu::Result<zembu::update::TrustedPath> bundle = open_self();
  if (!bundle) return refuse(bundle.error().message);
  zembu::Result<std::vector<unsigned char>> package = read_package();
  if (!package) return refuse(package.error().message);

  static constexpr std::string_view kPubkeys[] = {ZEMBU_SWAP_PUBKEYS};
  zembu::update::BuiltIn built_in{kPubkeys, ZEMBU_SWAP_IDENTIFIER};
  built_in.lock_wait = std::chrono::seconds(ZEMBU_SWAP_LOCK_WAIT);
  const zembu::update::Administered outcome =
      zembu::update::administer(*bundle, *package, {argv[2], argv[3]}, built_in);
  if (!outcome.reason.empty()) std::fprintf(stderr, "zembu-swap: %s\n", outcome.reason.c_str());
  std::fputs(zembu::update::report(outcome).c_str(), stdout);
  return outcome.swapped ? 0 : 1;
}
