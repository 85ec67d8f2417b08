// The library check of a new bundle: what it reads of each program before the loader sees it
// (audit libraries, the program interpreter, a header that does not read), the loader's own
// resolution run as an id of its own that no other account can reach, and its time limit. The
// programs are built here with the system's C compiler; an audit library's constructor would
// leave a marker file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "files.h"
#include "update/install/elf.h"
#include "update/install/libraries.h"

namespace zembu::update {
namespace {

namespace fs = std::filesystem;

using test_files::read_file;
using test_files::write_file;

// Runs `command` through the shell; true when it exits with 0.
bool shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

class LibrariesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zembu-libraries-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Others may reach what the tests put here, as they may an installed app.
    ::chmod(root_.c_str(), 0755);
    bundle_ = root_ / "bundle";
    fs::create_directories(bundle_ / "lib");
    ::chmod(bundle_.c_str(), 0700);  // as a fresh staging folder is
    ::chmod((bundle_ / "lib").c_str(), 0755);
    marker_ = root_ / "marker";
    write_file(root_ / "main.c", "int main(void) { return 0; }\n");
    // An audit library: the loader would call its constructor and la_version.
    write_file(root_ / "audit.c",
               "#include <stdio.h>\n"
               "static void mark(void) { FILE* f = fopen(\"" +
                   marker_.string() +
                   "\", \"w\"); if (f) fclose(f); }\n"
                   "__attribute__((constructor)) static void init(void) { mark(); }\n"
                   "unsigned la_version(unsigned v) { mark(); return v; }\n");
    write_file(root_ / "lib.c", "int zembu_lib(void) { return 1; }\n");
    ASSERT_TRUE(shell("cc -shared -fPIC -o " + quoted(bundle_ / "lib/libzembuaudit.so") + " " +
                      quoted(root_ / "audit.c")));
    ASSERT_TRUE(shell("cc -shared -fPIC -o " + quoted(bundle_ / "lib/libzembulib.so") + " " +
                      quoted(root_ / "lib.c")));
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Builds the bundle's program `name` from main.c with `flags`, needing libzembulib.so found
  // through $ORIGIN/lib.
  void build(const std::string& name, const std::string& flags) {
    ASSERT_TRUE(shell("cc -o " + quoted(bundle_ / name) + " " + quoted(root_ / "main.c") +
                      " -Wl,--no-as-needed -L" + quoted(bundle_ / "lib") +
                      " -lzembulib -Wl,-rpath,'$ORIGIN/lib' " + flags));
  }

  // The program zembu, needing a library that is another account's FIFO where its search path
  // leads: the loader would wait on its open for ever. With `then_the_bundle`, the search path
  // goes on to $ORIGIN/lib, which has the library.
  void build_needing_a_fifo(bool then_the_bundle = false) {
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    fifo_ = elsewhere / "libzembufifo.so";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0666), 0);
    build("zembu", "");
    if (then_the_bundle) {
      ASSERT_TRUE(shell("cc -shared -fPIC -o " + quoted(bundle_ / "lib/libzembufifo.so") + " " +
                        quoted(root_ / "lib.c")));
    }
    const std::string path = elsewhere.string() + (then_the_bundle ? ":$ORIGIN/lib" : "");
    // Two runs: patchelf loses the search path when it does both at once.
    ASSERT_TRUE(shell("patchelf --add-needed libzembufifo.so " + quoted(bundle_ / "zembu")));
    ASSERT_TRUE(
        shell("patchelf --set-rpath " + quoted(fs::path(path)) + " " + quoted(bundle_ / "zembu")));
  }

  Result<void> check(const std::vector<std::string>& paths,
                     std::chrono::milliseconds limit = kLibraryCheckLimit) {
    UniqueFd fd(::open(bundle_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    return check_libraries(fd.get(), paths, limit);
  }

  fs::path root_;
  fs::path bundle_;
  fs::path marker_;
  fs::path fifo_;
};

constexpr std::string_view kRefused =
    "the update package is not a Zembu bundle for this computer: ";

TEST_F(LibrariesTest, RefusesWhatTheLoaderWouldRunOrCannotRead) {
  const std::string system_loader = [] {
    UniqueFd self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    Result<std::optional<ElfFacts>> facts = read_elf_file(self.get());
    return facts && *facts ? (*facts)->interpreters.at(0) : std::string();
  }();
  ASSERT_FALSE(system_loader.empty());
  struct Case {
    const char* name;
    std::string flags;    // cc's flags for the program zembu
    std::string then;     // a shell command on the built program, if any
    std::string refusal;  // after kRefused; empty: passes
  };
  const std::string program = quoted(bundle_ / "zembu");
  const Case cases[] = {
      {"a program that only needs its own library", "", "", ""},
      {"an audit library", "-Wl,--audit,libzembuaudit.so", "",
       "its zembu names an audit library (DT_AUDIT), whose code the loader would run"},
      {"an audit library for its dependencies", "-Wl,--depaudit,libzembuaudit.so", "",
       "its zembu names an audit library (DT_DEPAUDIT), whose code the loader would run"},
      {"another interpreter", "", "patchelf --set-interpreter /bin/sh " + program,
       "its zembu names the program interpreter /bin/sh, not this system's " + system_loader},
      {"a missing interpreter", "",
       "patchelf --set-interpreter /lib64/ld-zembu-missing.so.2 " + program,
       "its zembu needs /lib64/ld-zembu-missing.so.2, which this computer lacks"},
      {"a header cut short", "", "truncate -s 200 " + program,
       "its zembu cannot be read as a program: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bundle_ / "zembu");
    fs::remove(marker_);
    build("zembu", c.flags);
    if (!c.then.empty()) {
      ASSERT_TRUE(shell(c.then));
    }
    Result<void> checked = check({"lib", "lib/libzembuaudit.so", "lib/libzembulib.so", "zembu"});
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_TRUE(checked.error().message.starts_with(std::string(kRefused) + c.refusal))
          << checked.error().message;
    }
    EXPECT_FALSE(fs::exists(marker_)) << "the audit library ran";
  }
}

TEST_F(LibrariesTest, TheLoaderRunsUnprivilegedAndTheFolderIsLeftAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "the loader runs as another account only for root";
  build("zembu", "");
  ASSERT_EQ(::chown(bundle_.c_str(), 0, 0), 0);
  struct stat before;
  ASSERT_EQ(::stat(bundle_.c_str(), &before), 0);
  // The folder is root's alone, yet the unprivileged loader finds $ORIGIN/lib in it.
  Result<void> checked = check({"lib/libzembulib.so", "zembu"});
  EXPECT_TRUE(checked) << checked.error().message;
  struct stat after;
  ASSERT_EQ(::stat(bundle_.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_gid, before.st_gid);
  // The loader could not reach what only root may read: a library in a folder of root's alone.
  ASSERT_EQ(::chmod((bundle_ / "lib").c_str(), 0700), 0);
  checked = check({"zembu"});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message,
            std::string(kRefused) + "its zembu needs libzembulib.so, which this computer lacks");
}

TEST_F(LibrariesTest, ALibraryThatIsAFifoDoesNotHoldTheCheck) {
  build_needing_a_fifo();
  const auto start = std::chrono::steady_clock::now();
  Result<void> checked = check({"zembu"}, std::chrono::seconds(1));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message,
            std::string(kRefused) + "its zembu could not be checked within 1 seconds");
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(LibrariesTest, ACancelledCheckEndsAtOnce) {
  build_needing_a_fifo();
  std::atomic<bool> cancelled = false;
  std::thread quit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancelled = true;
  });
  UniqueFd fd(::open(bundle_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> paths = {"zembu"};
  Result<void> checked = check_libraries(fd.get(), paths, std::chrono::seconds(60), &cancelled);
  const auto took = std::chrono::steady_clock::now() - start;
  quit.join();
  EXPECT_FALSE(checked);
  EXPECT_LT(took, std::chrono::seconds(5));
}

// The real, effective, saved and file-system ids on the line `key` ("Uid", "Gid") of the
// status of `pid`, or the supplementary groups for "Groups".
std::vector<unsigned> ids_of(pid_t pid, const std::string& key) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::vector<unsigned> ids;
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with(key + ":")) continue;
    std::istringstream values(line.substr(key.size() + 1));
    for (unsigned id; values >> id;) ids.push_back(id);
  }
  return ids;
}

// The processes whose parent is this one.
std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(stat.substr(end + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == ::getpid()) children.push_back(std::stoi(name));
  }
  return children;
}

// A process of another account does each of these to the loader while it runs, or to the
// bundle folder the loader is given; what each gets (0 when it succeeds).
struct Reach {
  const char* what;
  int expected;  // the errno it must fail with
};

constexpr Reach kReaches[] = {
    {"stop the loader", EPERM},
    {"kill the loader", EPERM},
    {"open the loader's bundle descriptor", EACCES},
    {"open the program through the loader's bundle descriptor", EACCES},
    {"open the loader's working folder", EACCES},
    {"read the loader's memory", EACCES},
    {"open the program in the bundle folder", EACCES},
};

std::vector<int> reach_as(uid_t uid, gid_t gid, pid_t loader, const fs::path& bundle) {
  const std::string proc = "/proc/" + std::to_string(loader);
  const std::string descriptor = proc + "/fd/3";
  const std::string through = descriptor + "/zembu";
  const std::string cwd = proc + "/cwd";
  const std::string memory = proc + "/mem";
  const std::string program = (bundle / "zembu").string();
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    int got[std::size(kReaches)];
    auto errno_of = [](int result) { return result < 0 ? errno : 0; };
    auto opened = [](const std::string& path, int flags) {
      const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
      if (fd < 0) return errno;
      ::close(fd);
      return 0;
    };
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
        ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
      ::_exit(1);
    }
    got[0] = errno_of(::kill(loader, SIGSTOP));
    got[1] = errno_of(::kill(loader, SIGKILL));
    got[2] = opened(descriptor, O_RDONLY | O_DIRECTORY);
    got[3] = opened(through, O_RDONLY);
    got[4] = opened(cwd, O_RDONLY | O_DIRECTORY);
    got[5] = opened(memory, O_RDONLY);
    got[6] = opened(program, O_RDONLY);
    const bool written = ::write(pipe_fds[1], got, sizeof got) == static_cast<ssize_t>(sizeof got);
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::vector<int> got(std::size(kReaches), -1);
  const ssize_t n = ::read(pipe_fds[0], got.data(), got.size() * sizeof(int));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (n != static_cast<ssize_t>(got.size() * sizeof(int))) return {};
  return got;
}

// Services run as `nobody`; none of them may delay the check of a bundle that root installs,
// or reach into root's staging folder through the loader. The loader is held in its open of a
// FIFO on its search path until the test writes a header of the other ELF class to it: the
// loader then takes the library from the bundle, and the check passes.
TEST_F(LibrariesTest, NoOtherAccountReachesTheLoaderOrTheBundleFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "the loader runs as an id of its own only for root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  build_needing_a_fifo(true);
  ASSERT_EQ(::chown(bundle_.c_str(), 0, 0), 0);
  struct stat before;
  ASSERT_EQ(::stat(bundle_.c_str(), &before), 0);
  std::optional<Result<void>> checked;
  std::thread check_thread([&] { checked = check({"lib/libzembulib.so", "zembu"}); });
  // A FIFO opens for writing without waiting once a reader waits in its open: the loader.
  UniqueFd writer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (!writer.valid() && std::chrono::steady_clock::now() < deadline) {
    writer = UniqueFd(::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!writer.valid()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::vector<pid_t> children = own_children();
  if (writer.valid() && children.size() == 1) {
    const pid_t loader = children.front();
    // Its ids are its own: no account or group has them, and it has no other group.
    const std::vector<unsigned> uids = ids_of(loader, "Uid");
    const std::vector<unsigned> gids = ids_of(loader, "Gid");
    ASSERT_EQ(uids.size(), 4u);
    ASSERT_EQ(gids.size(), 4u);
    for (unsigned id : uids) EXPECT_EQ(id, uids.front());
    for (unsigned id : gids) EXPECT_EQ(id, gids.front());
    EXPECT_NE(uids.front(), 0u);
    EXPECT_NE(uids.front(), nobody->pw_uid);
    EXPECT_EQ(::getpwuid(uids.front()), nullptr) << uids.front();
    EXPECT_EQ(::getgrgid(gids.front()), nullptr) << gids.front();
    EXPECT_TRUE(ids_of(loader, "Groups").empty());
    // Only its group may search the folder meanwhile.
    struct stat during;
    ASSERT_EQ(::stat(bundle_.c_str(), &during), 0);
    EXPECT_EQ(during.st_gid, gids.front());
    EXPECT_EQ(during.st_mode & 07777, (before.st_mode & 07707) | S_IXGRP);
    const std::vector<int> got = reach_as(nobody->pw_uid, nobody->pw_gid, loader, bundle_);
    ASSERT_EQ(got.size(), std::size(kReaches));
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], kReaches[i].expected)
          << kReaches[i].what << ": " << (got[i] == 0 ? "it succeeded" : std::strerror(got[i]));
    }
    // What a library of the other class starts with: the loader passes it by.
    unsigned char header[64] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
    EXPECT_EQ(::write(writer.get(), header, sizeof header), static_cast<ssize_t>(sizeof header));
  }
  writer.reset();
  check_thread.join();
  ASSERT_EQ(children.size(), 1u) << "the loader did not start, or more than it";
  ASSERT_TRUE(checked.has_value());
  EXPECT_TRUE(*checked) << checked->error().message;
  EXPECT_TRUE(own_children().empty());
  struct stat after;
  ASSERT_EQ(::stat(bundle_.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_gid, before.st_gid);
}

// The loader's id: the first that nothing on this computer has, passing by the ids of the
// accounts' subordinate ranges and of running processes.
TEST(CheckIdentity, TakesAnIdNothingElseHas) {
  const std::optional<unsigned> free = check_identity();
  ASSERT_TRUE(free.has_value());
  EXPECT_GE(*free, kCheckIdFirst);
  EXPECT_EQ(::getpwuid(*free), nullptr);
  EXPECT_EQ(::getgrgid(*free), nullptr);

  std::string pattern = (fs::temp_directory_path() / "zembu-identity-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  const std::string range = "someone:" + std::to_string(*free - 1) + ":2\n";
  write_file(folder / "ranges", "#\nbroken\nother:1:2\n" + range);
  write_file(folder / "empty", "");
  const SubordinateIds ranges[] = {{folder / "ranges", folder / "empty"},
                                   {folder / "empty", folder / "ranges"},
                                   {folder / "missing", folder / "ranges"}};
  for (const SubordinateIds& files : ranges) {
    SCOPED_TRACE(files.uids + " " + files.gids);
    const std::optional<unsigned> next = check_identity(files);
    ASSERT_TRUE(next.has_value());
    EXPECT_GT(*next, *free);
  }
  // A check elsewhere on the computer (another test's) may take an id meanwhile: an empty or
  // missing file must give what a look with none gives, taken right before it.
  std::optional<unsigned> plain, with_files;
  for (int tries = 0; tries < 20; ++tries) {
    plain = check_identity();
    with_files = check_identity({folder / "empty", folder / "missing"});
    if (plain == with_files) break;
  }
  EXPECT_EQ(with_files, plain);
  fs::remove_all(folder);

  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a process another id";
  struct Holder {
    const char* name;
    long call;  // the system call that gives a process the id
  };
  const Holder holders[] = {{"as its user id", SYS_setresuid},
                            {"as its group id", SYS_setresgid},
                            {"as a supplementary group", SYS_setgroups}};
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.name);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const gid_t id = *free;
      const long done = holder.call == SYS_setgroups ? ::syscall(SYS_setgroups, 1, &id)
                                                     : ::syscall(holder.call, id, id, id);
      if (done != 0 || ::write(ready[1], "x", 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const std::optional<unsigned> other = check_identity();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, *free);
  }
}

}  // namespace
}  // namespace zembu::update
