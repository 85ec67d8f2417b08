/*
 * Runs the swap helper through pkexec and turns its output and exit status into a Result. Starting
 * it copies the package into a sealed memory file, makes a pipe for each output stream and spawns
 * the process; the read ends and the process id travel on in Started. Finishing drains both pipes
 * to their end, then collects the process, and only then judges what was printed. A Started can be
 * finished once, since that closes its pipes and reaps its process.
 */
#include "update/install/privileged.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/unique_fd.h"
#include "update/install/texts.h"

extern char** environ;

namespace zembu::update {
namespace {

constexpr std::size_t kMaxReport = 64 * 1024;  // the helper prints a word and a path
constexpr std::string_view kHelperPrefix = "zembu-swap: ";

// Ties the spawn actions to a scope, so that every early return destroys them. A copy would
// destroy the same actions twice, hence no copying.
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
  // Without MFD_ALLOW_SEALING the file would start out sealed against further seals, and
  // F_ADD_SEALS below would fail.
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
  // Once these are set, neither size nor content can change through any descriptor, and no seal
  // can be added. The rewind matters because the child's duplicate shares this file offset: left
  // at the end, it would read an empty package.
  constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  if (::fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0) {
    return {};
  }
  return fd;
}

// What `output` and `errors` carry until both end (the first kMaxReport bytes of the output,
// the last of the errors, where the helper's reason comes), read together so that neither pipe
// fills while the other is waited on.
void read_both(int output, int errors, std::string& out, std::string& err) {
  struct pollfd fds[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
  char buffer[4096];
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll skips negative descriptors, so a finished pipe no longer wakes the loop while the
        // other is still open.
        fds[i].fd = -1;
        --open;
        continue;
      }
      // Bytes past the limit are still read but dropped, so the helper does not block on a full
      // pipe. The size is tested before appending: 65,535 bytes held can grow by one whole buffer,
      // to 69,631.
      if (i == 0 && out.size() < kMaxReport) out.append(buffer, static_cast<std::size_t>(n));
      if (i == 1) {
        err.append(buffer, static_cast<std::size_t>(n));
        if (err.size() > kMaxReport) err.erase(0, err.size() - kMaxReport);
      }
    }
  }
}

// The helper's own reason for refusing: the text of its last "zembu-swap: " line.
std::optional<std::string> helper_reason(std::string_view errors) {
  std::optional<std::string> reason;
  while (!errors.empty()) {
    std::size_t end = errors.find('\n');
    std::string_view line = errors.substr(0, end);
    errors = end == std::string_view::npos ? std::string_view{} : errors.substr(end + 1);
    if (line.starts_with(kHelperPrefix) && line.size() > kHelperPrefix.size()) {
      // Each match replaces the one before, so the last line wins; a line with nothing after the
      // prefix does not count.
      reason = std::string(line.substr(kHelperPrefix.size()));
    }
  }
  return reason;
}

}  // namespace

Result<void> read_report(std::string_view output, bool exited_zero, std::string_view errors) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    lines.push_back(output.substr(0, end));
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
  }
  // A final newline adds no empty line: "swapped\n" splits into exactly one. Any extra line, or a
  // nonzero status, rules out success.
  if (exited_zero && lines.size() == 1 && lines[0] == "swapped") return {};
  // "failed\n/opt/old\n" gives two lines and reports /opt/old. This comes before the helper's own
  // reason, so the user learns where the previous app is.
  if (lines.size() == 2 && lines[0] == "failed" && lines[1].starts_with('/')) {
    return Error{fill(texts::kPreviousAppLeftAt, {lines[1]})};
  }
  if (std::optional<std::string> reason = helper_reason(errors)) return Error{std::move(*reason)};
  return failed();
}

Result<Started> start_privileged(const PrivilegedRun& run, std::span<const unsigned char> package) {
  UniqueFd input = package_input(package);
  if (!input.valid()) return failed();
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return failed();
  UniqueFd out_read(pipe_fds[0]);
  // The parent's write ends close when this function returns. If they stayed open, read_both would
  // never see the end of the pipes.
  UniqueFd out_write(pipe_fds[1]);
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return failed();
  UniqueFd err_read(pipe_fds[0]);
  UniqueFd err_write(pipe_fds[1]);

  FileActions files;
  // The duplicates lack the close-on-exec flag, so the child keeps these three while the original
  // descriptors close.
  if (posix_spawn_file_actions_adddup2(&files.actions, input.get(), STDIN_FILENO) != 0 ||
      posix_spawn_file_actions_adddup2(&files.actions, out_write.get(), STDOUT_FILENO) != 0 ||
      posix_spawn_file_actions_adddup2(&files.actions, err_write.get(), STDERR_FILENO) != 0) {
    return failed();
  }
  std::vector<std::string> args = {run.pkexec, run.helper.string(), "install", run.version,
                                   run.signature};
  // These pointers lead into the strings of `args`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Started started;
  if (posix_spawn(&started.pid, run.pkexec.c_str(), &files.actions, nullptr, argv.data(),
                  environ) != 0) {
    return failed();
  }
  started.output = std::move(out_read);
  started.errors = std::move(err_read);
  return started;
}

Result<void> finish_privileged(Started& started) {
  std::string output;
  std::string errors;
  read_both(started.output.get(), started.errors.get(), output, errors);
  started.output.reset();
  started.errors.reset();
  int status = 0;
  while (::waitpid(started.pid, &status, 0) < 0) {
    if (errno != EINTR) return failed();
  }
  // A process ended by a signal has no exit status and counts as not zero.
  return read_report(output, WIFEXITED(status) && WEXITSTATUS(status) == 0, errors);
}

Result<void> run_privileged(const PrivilegedRun& run, std::span<const unsigned char> package) {
  Result<Started> started = start_privileged(run, package);
  if (!started) return started.error();
  return finish_privileged(*started);
}

}  // namespace zembu::update
