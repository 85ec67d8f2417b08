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
constexpr std::string_view kNotFoundLink = " => not found";
constexpr std::string_view kVersionOf = ": version `";
constexpr std::string_view kVersionNotFound = "' not found";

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
  bool exited_zero = false;
  std::string output;  // its standard output and error
};

// `loader --list program`, its standard output and error read together.
LoaderRun list(const std::string& loader, const std::string& program) {
  LoaderRun out;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return out;
  UniqueFd err_read(pipe_fds[0]);
  UniqueFd err_write(pipe_fds[1]);
  FileActions files;
  if (posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, kNullDevice, O_RDONLY, 0) !=
          0 ||
      posix_spawn_file_actions_adddup2(&files.actions, err_write.get(), STDOUT_FILENO) != 0 ||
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
    if (out.output.size() < kMaxLoaderOutput) {
      out.output.append(buffer, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return out;
  }
  out.exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

std::optional<std::string> missing_library(std::string_view loader_output) {
  if (std::size_t at = loader_output.find(kLoaderFailure); at != std::string_view::npos) {
    std::string_view rest = loader_output.substr(at + kLoaderFailure.size());
    std::size_t end = rest.find(": ");
    if (end != std::string_view::npos && end > 0) return std::string(rest.substr(0, end));
  }
  while (!loader_output.empty()) {
    std::size_t end = loader_output.find('\n');
    std::string_view line = loader_output.substr(0, end);
    loader_output =
        end == std::string_view::npos ? std::string_view{} : loader_output.substr(end + 1);
    while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
    if (std::size_t at = line.find(kNotFoundLink); at != std::string_view::npos) {
      return std::string(line.substr(0, at));
    }
    std::size_t version = line.find(kVersionOf);
    std::size_t closing = line.find(kVersionNotFound);
    if (version != std::string_view::npos && closing != std::string_view::npos &&
        closing > version) {
      std::string_view name = line.substr(0, version);
      if (std::size_t program = name.rfind(": "); program != std::string_view::npos) {
        name.remove_prefix(program + 2);  // the program that needs it comes first
      }
      std::size_t from = version + kVersionOf.size();
      return std::string(name) + " version " + std::string(line.substr(from, closing - from));
    }
  }
  return std::nullopt;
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
    std::optional<std::string> missing = missing_library(run.output);
    if (missing) return refused(fill(texts::kLibraryMissing, {path, *missing}));
    if (!run.exited_zero) return refused(fill(texts::kLoaderFailed, {path, *loader}));
  }
  return {};
}

}  // namespace zembu::update
