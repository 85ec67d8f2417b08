// Starting the application again after an update: the same arguments and the environment it
// was started with, a session of its own, nothing on standard input.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/app.h"
#include "platform/linux/child_environment.h"

namespace zembu::platform {
namespace {

constexpr const char* kCmdline = "/proc/self/cmdline";
constexpr const char* kNull = "/dev/null";

// The arguments this process was started with, the program name first.
std::vector<std::string> own_arguments() {
  std::ifstream in(kCmdline, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, at, end - at);
    at = end + 1;
  }
  return args;
}

// `words` as the null-terminated list exec takes; it points into `words`.
std::vector<char*> exec_list(std::vector<std::string>& words) {
  std::vector<char*> list;
  list.reserve(words.size() + 1);
  for (std::string& word : words) list.push_back(word.data());
  list.push_back(nullptr);
  return list;
}

}  // namespace

Result<void> relaunch(const std::filesystem::path& executable) {
  std::vector<std::string> args = own_arguments();
  if (args.empty()) args.push_back(executable.native());
  std::vector<char*> argv = exec_list(args);
  std::vector<std::string> environment = linux_desktop::user_environment();
  std::vector<char*> envp = exec_list(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, kNull, O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid;
  int error =
      posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return Error{os_error(error)};
  return {};
}

}  // namespace zembu::platform
