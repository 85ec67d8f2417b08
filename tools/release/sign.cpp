// zembu-release sign: a package's signature, made by the minisign program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/format.h"
#include "cli.h"
#include "commands.h"
#include "fd.h"
#include "release_version.h"
#include "steps.h"

extern char** environ;

namespace zembu::release {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMinisign = "minisign";
constexpr std::string_view kTrustedComment = "version:{}\tfile:{}";

// Runs a program found on PATH with `argv` (no shell) and waits for it; its standard
// streams are ours, so minisign can ask for a key's password on the terminal.
Result<void> run(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, pointers.data(), environ);
  if (spawned != 0) return Error{fill("cannot run {}: {}", {argv[0], os_error(spawned)})};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{fill("waiting for {}: {}", {argv[0], os_error(errno)})};
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) {
    return Error{fill("{} ended by signal {}", {argv[0], std::to_string(WTERMSIG(status))})};
  }
  return Error{fill("{} failed with status {}", {argv[0], std::to_string(WEXITSTATUS(status))})};
}

bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

Result<void> check_secret_key(const fs::path& secret_key) {
  Fd fd(::open(secret_key.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error{fill("secret key {}: {}", {secret_key.string(), os_error(errno)})};
  return {};
}

Result<void> sign_package(const fs::path& package, const fs::path& secret_key,
                          std::string_view version) {
  if (!is_release_version(version)) return Error{fill(kNotAVersion, {version})};
  // The trusted comment is one line of tab-separated fields.
  std::string name = package.filename().string();
  if (has_control_character(name)) {
    return Error{package.string() + ": a package name with control characters cannot be signed"};
  }
  Fd file(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return Error{fill("{}: {}", {package.string(), os_error(errno)})};
  if (auto readable = check_secret_key(secret_key); !readable) return readable;
  std::string signature = package.string() + std::string(kSignatureSuffix);
  return run({kMinisign, "-S", "-s", secret_key.string(), "-m", package.string(), "-x", signature,
              "-t", fill(kTrustedComment, {version, name})});
}

int sign(std::span<const std::string_view> args) {
  Result<Args> parsed = parse_args(args, 1, {{"secret-key", true}, {"version", true}});
  if (!parsed) return bad_usage(parsed.error().message, kSignUsage);
  std::string_view version = parsed->get("version");
  if (!is_release_version(version)) return bad_usage(fill(kNotAVersion, {version}), kSignUsage);
  if (auto signed_ = sign_package(fs::path(parsed->positional[0]),
                                  fs::path(parsed->get("secret-key")), version);
      !signed_) {
    return failed(signed_.error().message);
  }
  return kDone;
}

}  // namespace zembu::release
