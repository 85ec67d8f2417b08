#include "update/install/libraries.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/unique_fd.h"
#include "update/install/elf.h"
#include "update/install/texts.h"

namespace zembu::update {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSelfExe = "/proc/self/exe";
constexpr const char* kNullDevice = "/dev/null";
// The loader sees the bundle folder as this descriptor, and each program by a path through it.
constexpr int kBundleDescriptor = 3;
constexpr std::string_view kBundleThroughDescriptor = "/proc/self/fd/3/";
constexpr int kHighDescriptor = 10;
constexpr std::size_t kMaxLoaderOutput = 64 * 1024;
constexpr std::size_t kMaxSmallFile = 1024 * 1024;
// The longest wait for output before list() looks at the cancel flag again.
constexpr auto kPollStep = std::chrono::milliseconds(100);
// The loader's limits: its CPU time, open files, address space; it writes no file.
constexpr rlim_t kLoaderCpuSeconds = 10;
constexpr rlim_t kLoaderFiles = 256;
// 4 GiB; the shift is done in rlim_t because the result does not fit an int.
constexpr rlim_t kLoaderAddressSpace = rlim_t{4} << 30;
constexpr std::string_view kLoaderFailure = "error while loading shared libraries: ";
constexpr std::string_view kNotFoundLink = " => not found";
constexpr std::string_view kVersionOf = ": version `";
constexpr std::string_view kVersionNotFound = "' not found";

// What a number in a text reads as, if all of it is one.
std::optional<unsigned long long> number(std::string_view text) {
  unsigned long long value = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

// The whole of a small file, or nothing when it cannot be read.
std::optional<std::string> small_file(int dir_fd, const char* path) {
  UniqueFd fd(::openat(dir_fd, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (text.size() < kMaxSmallFile) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Calls `each` with every line of `text`.
template <typename Each>
void lines(std::string_view text, Each each) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    each(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
}

// The ranges "NAME:FIRST:COUNT" of the subordinate id file at `path`, as first and count.
std::vector<std::pair<unsigned long long, unsigned long long>> ranges(const std::string& path) {
  std::vector<std::pair<unsigned long long, unsigned long long>> out;
  std::optional<std::string> text = small_file(AT_FDCWD, path.c_str());
  if (!text) return out;
  lines(*text, [&](std::string_view line) {
    const std::size_t count_at = line.rfind(':');
    if (count_at == std::string_view::npos || count_at == 0) return;
    const std::size_t first_at = line.rfind(':', count_at - 1);
    if (first_at == std::string_view::npos) return;
    std::optional<unsigned long long> first =
        number(line.substr(first_at + 1, count_at - first_at - 1));
    std::optional<unsigned long long> count = number(line.substr(count_at + 1));
    if (first && count) out.emplace_back(*first, *count);
  });
  return out;
}

// Whether a lookup in the account or group database that found nothing failed with `error`
// only for that: the databases' modules report a missing entry with one of these, or none.
bool not_found(int error) {
  return error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM;
}

// Whether the system's databases know `id` as an account or a group; an id they could not
// be asked about counts as known.
bool known(unsigned id) {
  std::vector<char> buffer(16 * 1024);
  for (;;) {
    struct passwd account;
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(id, &account, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kMaxSmallFile) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == EINTR) continue;
    if (found != nullptr || !not_found(error)) return true;
    break;
  }
  for (;;) {
    struct group entry;
    struct group* found = nullptr;
    const int error = ::getgrgid_r(id, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kMaxSmallFile) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == EINTR) continue;
    return found != nullptr || !not_found(error);
  }
}

// The ids from `first` to `last` that a running process has, as a user or a group id or a
// supplementary group.
std::vector<unsigned> held_by_processes(unsigned first, unsigned last) {
  std::vector<unsigned> held;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return held;
  while (const struct dirent* entry = ::readdir(proc)) {
    if (!number(entry->d_name)) continue;
    const std::string path = std::string(entry->d_name) + "/status";
    std::optional<std::string> status = small_file(::dirfd(proc), path.c_str());
    if (!status) continue;
    lines(*status, [&](std::string_view line) {
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return;
      const std::string_view key = line.substr(0, colon);
      if (key != "Uid" && key != "Gid" && key != "Groups") return;
      std::string_view rest = line.substr(colon + 1);
      while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
        std::optional<unsigned long long> id = number(rest.substr(0, end));
        if (id && *id >= first && *id <= last) held.push_back(static_cast<unsigned>(*id));
        rest.remove_prefix(end);
      }
    });
  }
  ::closedir(proc);
  return held;
}

// The id the loader runs as when the check runs as root. A user namespace of its own would
// not serve: signals and access through /proc compare the ids the system sees, which a
// namespace leaves as they were, so its processes would still need an id no other has.
struct Identity {
  uid_t uid;
  gid_t gid;
};

Result<std::optional<Identity>> loader_identity() {
  if (::geteuid() != 0) return std::optional<Identity>();
  std::optional<unsigned> id = check_identity();
  if (!id) return Error{std::string(texts::kNoCheckIdentity)};
  return std::optional<Identity>(Identity{static_cast<uid_t>(*id), static_cast<gid_t>(*id)});
}

// While it lives, the loader's own group may search the bundle folder (never list or change
// it): the folder's group is that group, with search rights, unless others may search it
// already. Its owner, group and mode are put back after.
class SearchGrant {
 public:
  SearchGrant(int fd, const std::optional<Identity>& identity) : fd_(fd) {
    if (!identity || ::fstat(fd, &original_) != 0 || (original_.st_mode & S_IXOTH) != 0) return;
    if (::fchown(fd, static_cast<uid_t>(-1), identity->gid) != 0) return;
    changed_ = true;
    ::fchmod(fd, (original_.st_mode & 07707) | S_IXGRP);
  }
  SearchGrant(const SearchGrant&) = delete;
  SearchGrant& operator=(const SearchGrant&) = delete;
  ~SearchGrant() {
    if (!changed_) return;
    ::fchown(fd_, static_cast<uid_t>(-1), original_.st_gid);
    ::fchmod(fd_, original_.st_mode & 07777);
  }

 private:
  // Borrowed: the caller's descriptor has to stay open for as long as this object lives.
  int fd_;
  struct stat original_ {};
  bool changed_ = false;
};

// `not_started` means that the pipe, the null device or the fork failed. A loader that could not
// be executed exits with 127 and so counts as `failed`, as does one ended by a signal.
enum class Ended { exited_zero, failed, not_started, timed_out, cancelled };

struct LoaderRun {
  Ended ended = Ended::not_started;
  std::string output;  // its standard output and error
};

// In the child, between fork and exec: async-signal-safe calls only. Never returns.
[[noreturn]] void become_loader(int bundle_fd, int out_fd, int null_fd,
                                const std::optional<Identity>& identity, const char* loader,
                                char* const argv[]) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int bundle = ::fcntl(bundle_fd, F_DUPFD, kHighDescriptor);
  const int out = ::fcntl(out_fd, F_DUPFD, kHighDescriptor);
  const int in = ::fcntl(null_fd, F_DUPFD, kHighDescriptor);
  if (bundle < 0 || out < 0 || in < 0 || ::dup2(in, STDIN_FILENO) < 0 ||
      ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0 ||
      ::dup2(bundle, kBundleDescriptor) < 0) {
    ::_exit(127);
  }
  if (::syscall(SYS_close_range, kBundleDescriptor + 1, ~0U, 0) != 0) {
    for (int fd = kBundleDescriptor + 1; fd < 65536; ++fd) ::close(fd);
  }
  // It keeps no way into the folder it was started from.
  if (::chdir("/") != 0) ::_exit(127);
  // An id of its own: a process may signal it, trace it or open its descriptors through /proc
  // only with the same id or as root. Until the exec it holds a copy of this process's
  // memory, so it is not dumpable whatever the system's setting for processes that changed
  // their ids. The exec makes it dumpable again (its id may read the loader), which then
  // matters to a process of its id alone, and there is none.
  if (identity && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                   ::syscall(SYS_setresgid, identity->gid, identity->gid, identity->gid) != 0 ||
                   ::syscall(SYS_setresuid, identity->uid, identity->uid, identity->uid) != 0)) {
    ::_exit(127);
  }
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(127);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(127);
  const struct {
    int resource;
    rlim_t value;
  } limits[] = {{RLIMIT_CPU, kLoaderCpuSeconds},
                {RLIMIT_NOFILE, kLoaderFiles},
                {RLIMIT_AS, kLoaderAddressSpace},
                {RLIMIT_FSIZE, 0},
                {RLIMIT_CORE, 0}};
  for (const auto& limit : limits) {
    const struct rlimit value = {limit.value, limit.value};
    if (::setrlimit(limit.resource, &value) != 0) ::_exit(127);
  }
  char* const no_environment[] = {nullptr};
  ::execve(loader, argv, no_environment);
  ::_exit(127);
}

bool stop_now(Clock::time_point deadline, const std::atomic<bool>* cancelled) {
  return Clock::now() >= deadline || (cancelled != nullptr && cancelled->load());
}

// `loader --list /proc/self/fd/3/program`, its standard output and error read together, as
// `identity` when there is one; killed at `deadline` or when `cancelled`.
LoaderRun list(const std::string& loader, int bundle_fd, const std::string& program,
               const std::optional<Identity>& identity, Clock::time_point deadline,
               const std::atomic<bool>* cancelled) {
  LoaderRun out;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return out;
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  UniqueFd null_fd(::open(kNullDevice, O_RDONLY | O_CLOEXEC));
  if (!null_fd.valid()) return out;
  std::vector<std::string> args = {loader, "--list",
                                   std::string(kBundleThroughDescriptor) + program};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return out;
  if (pid == 0) {
    become_loader(bundle_fd, write_end.get(), null_fd.get(), identity, loader.c_str(), argv.data());
  }
  write_end.reset();
  bool stopped = false;
  char buffer[4096];
  for (;;) {
    if (stop_now(deadline, cancelled)) {
      stopped = true;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    struct pollfd ready = {read_end.get(), POLLIN, 0};
    const int wait =
        static_cast<int>(std::clamp(left, std::chrono::milliseconds(1), kPollStep).count());
    const int polled = ::poll(&ready, 1, wait);
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.output.size() < kMaxLoaderOutput)
      out.output.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (!stopped) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      stopped = true;
      break;
    }
    if (stop_now(deadline, cancelled)) {
      stopped = true;
      break;
    }
    ::usleep(10 * 1000);
  }
  if (stopped) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    out.ended = cancelled != nullptr && cancelled->load() ? Ended::cancelled : Ended::timed_out;
    return out;
  }
  out.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ended::exited_zero : Ended::failed;
  return out;
}

Error refused(std::string why) {
  return Error{fill(texts::kNewBundleRefused, {why})};
}

// This program's own loader: the system's.
Result<std::string> own_loader() {
  // The loader's path comes from the interpreter entry of the running executable. One without such
  // an entry, as a static program is, gives ENOEXEC.
  UniqueFd fd(::open(kSelfExe, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error{fill(texts::kSelfUnreadable, {os_error(errno)})};
  Result<std::optional<ElfFacts>> facts = read_elf_file(fd.get());
  if (!facts) return Error{fill(texts::kSelfUnreadable, {facts.error().message})};
  if (!*facts || (*facts)->interpreters.empty()) {
    return Error{fill(texts::kSelfUnreadable, {os_error(ENOEXEC)})};
  }
  return (*facts)->interpreters.front();
}

}  // namespace

std::optional<unsigned> check_identity(const SubordinateIds& subordinate_ids) {
  const unsigned last = kCheckIdFirst + (kCheckIdCount - 1);
  const std::vector<unsigned> held = held_by_processes(kCheckIdFirst, last);
  auto subordinate = ranges(subordinate_ids.uids);
  for (const auto& range : ranges(subordinate_ids.gids)) subordinate.push_back(range);
  for (unsigned id = kCheckIdFirst; id <= last; ++id) {
    const bool taken = std::find(held.begin(), held.end(), id) != held.end() ||
                       std::any_of(subordinate.begin(), subordinate.end(), [id](const auto& range) {
                         return id >= range.first && id - range.first < range.second;
                       });
    if (!taken && !known(id)) return id;
  }
  return std::nullopt;
}

std::optional<std::string> missing_library(std::string_view loader_output) {
  // A fatal loader error: from "app: error while loading shared libraries: libfoo.so.1: cannot
  // open shared object file" this returns "libfoo.so.1".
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
    // A line of the listing: "libbar.so.2 => not found" returns "libbar.so.2".
    if (std::size_t at = line.find(kNotFoundLink); at != std::string_view::npos) {
      return std::string(line.substr(0, at));
    }
    std::size_t version = line.find(kVersionOf);
    std::size_t closing = line.find(kVersionNotFound);
    // kVersionOf holds no apostrophe, so a closing text found after its start also lies after its
    // end, and `closing - from` below cannot wrap round.
    if (version != std::string_view::npos && closing != std::string_view::npos &&
        closing > version) {
      // From "app: /lib/libc.so.6: version `GLIBC_2.38' not found" the name starts as "app:
      // /lib/libc.so.6", loses the program, and gives "/lib/libc.so.6 version GLIBC_2.38".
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

Result<void> check_libraries(int bundle_fd, std::span<const std::string> paths,
                             std::chrono::milliseconds limit, const std::atomic<bool>* cancelled) {
  const Clock::time_point deadline = Clock::now() + limit;
  const long seconds = static_cast<long>(std::chrono::ceil<std::chrono::seconds>(limit).count());
  std::optional<std::string> loader;
  std::optional<Identity> identity;
  std::optional<SearchGrant> grant;
  for (const std::string& path : paths) {
    UniqueFd fd(::openat(bundle_fd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    Result<std::optional<ElfFacts>> read = read_elf_file(fd.get());
    if (!read) return refused(fill(texts::kProgramUnreadable, {path, read.error().message}));
    if (!*read) continue;
    const ElfFacts& facts = **read;
    if (facts.audit) return refused(fill(texts::kAuditLibrary, {path, *facts.audit}));
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0 || facts.interpreters.empty()) continue;
    if (!loader) {
      Result<std::string> own = own_loader();
      if (!own) return own.error();
      loader = *own;
      Result<std::optional<Identity>> chosen = loader_identity();
      if (!chosen) return chosen.error();
      identity = *chosen;
      grant.emplace(bundle_fd, identity);
    }
    for (const std::string& needs : facts.interpreters) {
      if (needs == *loader) continue;
      if (::access(needs.c_str(), F_OK) != 0) {
        return refused(fill(texts::kLibraryMissing, {path, needs}));
      }
      return refused(fill(texts::kOtherInterpreter, {path, needs, *loader}));
    }
    LoaderRun run = list(*loader, bundle_fd, path, identity, deadline, cancelled);
    if (run.ended == Ended::timed_out || run.ended == Ended::cancelled) {
      return refused(fill(texts::kCheckTimedOut, {path, std::to_string(seconds)}));
    }
    if (run.ended == Ended::not_started) {
      return refused(fill(texts::kLoaderFailed, {path, *loader}));
    }
    std::optional<std::string> missing = missing_library(run.output);
    if (missing) return refused(fill(texts::kLibraryMissing, {path, *missing}));
    if (run.ended != Ended::exited_zero)
      return refused(fill(texts::kLoaderFailed, {path, *loader}));
  }
  return {};
}

}  // namespace zembu::update
