/*
 * Starts a program with posix_spawnp, waits for it and turns its end into a Result; it also makes
 * and removes scratch folders. run_program gathers the child's redirections and signal defaults,
 * ignores the terminal signals, then spawns and waits, while guard objects free the redirections
 * and restore the signals on every return. A ScratchFolder owns its folder as long as its path is
 * not empty.
 */
#include "run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"

extern char** environ;

namespace zembu::release {
namespace {

// Restores a signal's disposition when it goes.
class IgnoredSignal {
 public:
  explicit IgnoredSignal(int signal) : signal_(signal) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(signal_, &ignore, &previous_);
  }
  IgnoredSignal(const IgnoredSignal&) = delete;
  IgnoredSignal& operator=(const IgnoredSignal&) = delete;
  ~IgnoredSignal() { ::sigaction(signal_, &previous_, nullptr); }

 private:
  int signal_;
  struct sigaction previous_ {};
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

Result<void> run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  std::vector<char*> pointers;
  // The pointers borrow the strings of `argv`, which outlive the call, and posix_spawnp does not
  // write through them. `argv` must hold at least the program's name, since argv[0] is read below.
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  FileActions actions;
  std::string cwd = options.cwd ? options.cwd->string() : std::string();
  std::string output = options.output ? options.output->string() : std::string("/dev/null");
  // The child carries out these actions in the order they are added, so a relative `output` is
  // opened from the new folder.
  if (options.cwd) posix_spawn_file_actions_addchdir_np(actions.get(), cwd.c_str());
  if (options.output || options.quiet) {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (options.silent) {
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec; without these defaults the child would ignore
  // Ctrl-C as this process does.
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  IgnoredSignal interrupt(SIGINT), quit(SIGQUIT);
  pid_t pid = 0;
  int spawned =
      posix_spawnp(&pid, argv[0].c_str(), actions.get(), &attributes, pointers.data(), environ);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns its error number instead of setting errno.
  if (spawned != 0) return Error{fill("cannot run {}: {}", {argv[0], os_error(spawned)})};
  int status = 0;
  // A signal handled here can interrupt the wait, so EINTR waits again and the child is still
  // reaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{fill("waiting for {}: {}", {argv[0], os_error(errno)})};
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) {
    return Error{fill("{} ended by signal {}", {argv[0], std::to_string(WTERMSIG(status))})};
  }
  return Error{fill("{} failed with status {}", {argv[0], std::to_string(WEXITSTATUS(status))})};
}

}  // namespace zembu::release

namespace zembu::release {

Result<ScratchFolder> ScratchFolder::make(std::string_view prefix,
                                          const std::optional<std::filesystem::path>& near) {
  std::error_code ec;
  std::filesystem::path base = near ? *near : std::filesystem::temp_directory_path(ec);
  if (ec) return Error{"no temporary folder: " + ec.message()};
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp overwrites the six X's in place, so `pattern` then holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr)
    return Error{fill("{}: {}", {pattern, os_error(errno)})};
  return ScratchFolder(std::filesystem::path(pattern));
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace zembu::release
