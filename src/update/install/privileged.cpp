#include "update/install/privileged.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/format.h"
#include "base/unique_fd.h"
#include "update/install/texts.h"

extern char** environ;

namespace zembu::update {
namespace {

constexpr const char* kNullDevice = "/dev/null";
constexpr std::size_t kMaxReport = 64 * 1024;  // the helper prints a word and a path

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

// The package in a sealed in-memory file, read from its start: the helper's standard input.
UniqueFd package_input(std::span<const unsigned char> package) {
  UniqueFd fd(::memfd_create("zembu-update", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) return {};
  std::size_t done = 0;
  while (done < package.size()) {
    ssize_t n = ::write(fd.get(), package.data() + done, package.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    done += static_cast<std::size_t>(n);
  }
  constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  if (::fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0) {
    return {};
  }
  return fd;
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    if (out.size() < kMaxReport) out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<void> read_report(std::string_view output, bool exited_zero) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    lines.push_back(output.substr(0, end));
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
  }
  if (exited_zero && lines.size() == 1 && lines[0] == "swapped") return {};
  if (lines.size() == 2 && lines[0] == "failed" && lines[1].starts_with('/')) {
    return Error{fill(texts::kPreviousAppLeftAt, {lines[1]})};
  }
  return failed();
}

Result<Started> start_privileged(const PrivilegedRun& run, std::span<const unsigned char> package) {
  UniqueFd input = package_input(package);
  if (!input.valid()) return failed();
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return failed();
  UniqueFd out_read(pipe_fds[0]);
  UniqueFd out_write(pipe_fds[1]);

  FileActions files;
  if (posix_spawn_file_actions_adddup2(&files.actions, input.get(), STDIN_FILENO) != 0 ||
      posix_spawn_file_actions_adddup2(&files.actions, out_write.get(), STDOUT_FILENO) != 0 ||
      posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, kNullDevice, O_WRONLY, 0) !=
          0) {
    return failed();
  }
  std::vector<std::string> args = {run.pkexec, run.helper.string(), "install", run.version,
                                   run.signature};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Started started;
  if (posix_spawn(&started.pid, run.pkexec.c_str(), &files.actions, nullptr, argv.data(),
                  environ) != 0) {
    return failed();
  }
  started.output = std::move(out_read);
  return started;
}

Result<void> finish_privileged(Started& started) {
  const std::string output = read_all(started.output.get());
  started.output.reset();
  int status = 0;
  while (::waitpid(started.pid, &status, 0) < 0) {
    if (errno != EINTR) return failed();
  }
  return read_report(output, WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

Result<void> run_privileged(const PrivilegedRun& run, std::span<const unsigned char> package) {
  Result<Started> started = start_privileged(run, package);
  if (!started) return started.error();
  return finish_privileged(*started);
}

}  // namespace zembu::update
