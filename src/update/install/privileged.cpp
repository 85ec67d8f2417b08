#include "update/install/privileged.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/format.h"
#include "update/install/texts.h"

extern char** environ;

namespace zembu::update {
namespace {

constexpr const char* kShell = "/bin/sh";
constexpr const char* kNullDevice = "/dev/null";

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

Error failed() {
  return Error{std::string(texts::kPrivilegedReplaceFailed)};
}

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string privileged_command(const std::filesystem::path& helper,
                               const std::filesystem::path& staging,
                               const std::filesystem::path& bundle,
                               const std::filesystem::path& backup) {
  const std::string h = shell_quote(helper.native());
  const std::string s = shell_quote(staging.native());
  const std::string b = shell_quote(bundle.native());
  const std::string k = shell_quote(backup.native());
  return fill(
      "case \"$({} {} {} 2>/dev/null)\" in\n"
      "  swapped) rm -rf {} ;;\n"
      "  failed) mv -f {} {} && {\n"
      "    mv -f {} {} || { mv -f {} {}; exit 1; }\n"
      "    rm -rf {}\n"
      "  } ;;\n"
      "  *) exit 1 ;;\n"
      "esac",
      {h, s, b, s, b, k, s, b, k, b, k});
}

Result<void> run_privileged(const std::string& pkexec, const std::string& command) {
  FileActions files;
  if (posix_spawn_file_actions_addopen(&files.actions, 0, kNullDevice, O_RDONLY, 0) != 0) {
    return failed();
  }
  std::vector<std::string> args = {pkexec, kShell, "-c", command};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, pkexec.c_str(), &files.actions, nullptr, argv.data(), environ) != 0) {
    return failed();
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return failed();
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failed();
  return {};
}

}  // namespace zembu::update
