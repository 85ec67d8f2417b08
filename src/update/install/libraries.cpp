#include "update/install/libraries.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/read_at.h"
#include "base/unique_fd.h"
#include "update/install/texts.h"

extern char** environ;

namespace zembu::update {
namespace {

constexpr const char* kSelfExe = "/proc/self/exe";
constexpr const char* kNullDevice = "/dev/null";
constexpr std::size_t kMaxInterpreter = 4096;
constexpr std::size_t kMaxPrograms = 64;  // program headers read, as the kernel's limit allows
constexpr std::size_t kMaxLoaderOutput = 64 * 1024;
constexpr std::string_view kLoaderFailure = "error while loading shared libraries: ";

// The program interpreter that the ELF file `fd` names, when it is a program of this
// machine's kind that names one; nothing for other files (data, static programs, others).
std::optional<std::string> interpreter(int fd) {
  ElfW(Ehdr) header;
  if (!read_exactly_at(fd, &header, sizeof header, 0)) return std::nullopt;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
  if (header.e_ident[EI_CLASS] != ELFCLASS64 && header.e_ident[EI_CLASS] != ELFCLASS32) {
    return std::nullopt;
  }
  if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)) {
    return std::nullopt;
  }
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum > kMaxPrograms) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) program;
    if (!read_exactly_at(fd, &program, sizeof program, header.e_phoff + i * sizeof program)) {
      return std::nullopt;
    }
    if (program.p_type != PT_INTERP) continue;
    if (program.p_filesz == 0 || program.p_filesz > kMaxInterpreter) return std::nullopt;
    std::string path(program.p_filesz, '\0');
    if (!read_exactly_at(fd, path.data(), path.size(), program.p_offset)) return std::nullopt;
    path.resize(std::strlen(path.c_str()));
    return path;
  }
  return std::nullopt;
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct LoaderRun {
  bool started = false;
  bool resolved = false;  // exited 0
  std::string error;      // its standard error
};

// `loader --list program`, its standard error read, its output discarded.
LoaderRun list(const std::string& loader, const std::string& program) {
  LoaderRun out;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return out;
  UniqueFd err_read(pipe_fds[0]);
  UniqueFd err_write(pipe_fds[1]);
  FileActions files;
  if (posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, kNullDevice, O_RDONLY, 0) !=
          0 ||
      posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, kNullDevice, O_WRONLY, 0) !=
          0 ||
      posix_spawn_file_actions_adddup2(&files.actions, err_write.get(), STDERR_FILENO) != 0) {
    return out;
  }
  std::vector<std::string> args = {loader, "--list", program};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, loader.c_str(), &files.actions, nullptr, argv.data(), environ) != 0) {
    return out;
  }
  out.started = true;
  err_write.reset();
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(err_read.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.error.size() < kMaxLoaderOutput) out.error.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return out;
  }
  out.resolved = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

Error refused(std::string why) {
  return Error{fill(texts::kNewBundleRefused, {why})};
}

// This program's own loader.
Result<std::string> own_loader() {
  UniqueFd fd(::open(kSelfExe, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error{fill(texts::kSelfUnreadable, {os_error(errno)})};
  std::optional<std::string> loader = interpreter(fd.get());
  if (!loader) return Error{fill(texts::kSelfUnreadable, {os_error(ENOEXEC)})};
  return *loader;
}

}  // namespace

std::string missing_library(std::string_view loader_error) {
  std::size_t at = loader_error.find(kLoaderFailure);
  if (at != std::string_view::npos) {
    std::string_view rest = loader_error.substr(at + kLoaderFailure.size());
    std::size_t end = rest.find(": ");
    if (end != std::string_view::npos && end > 0) return std::string(rest.substr(0, end));
  }
  while (!loader_error.empty() && (loader_error.back() == '\n' || loader_error.back() == ' ')) {
    loader_error.remove_suffix(1);
  }
  return std::string(loader_error);
}

Result<void> check_libraries(const std::filesystem::path& bundle,
                             std::span<const std::string> paths) {
  std::optional<std::string> loader;
  for (const std::string& path : paths) {
    const std::filesystem::path file = bundle / path;
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) continue;
    std::optional<std::string> needs = interpreter(fd.get());
    if (!needs) continue;
    if (::access(needs->c_str(), X_OK) != 0) {
      return refused(fill(texts::kLibraryMissing, {path, *needs}));
    }
    if (!loader) {
      Result<std::string> own = own_loader();
      if (!own) return own.error();
      loader = *own;
    }
    LoaderRun run = list(*loader, file.string());
    if (!run.started) return refused(fill(texts::kLoaderFailed, {path, *loader}));
    if (!run.resolved)
      return refused(fill(texts::kLibraryMissing, {path, missing_library(run.error)}));
  }
  return {};
}

}  // namespace zembu::update
