// The library check of a new bundle: what it reads of each program before the loader sees it
// (audit libraries, the program interpreter, a header that does not read), the loader's own
// resolution run as an unprivileged account, and its time limit. The programs are built here
// with the system's C compiler; an audit library's constructor would leave a marker file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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
  // leads: the loader would wait on its open for ever.
  void build_needing_a_fifo() {
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    ASSERT_EQ(::mkfifo((elsewhere / "libzembufifo.so").c_str(), 0666), 0);
    build("zembu", "");
    // Two runs: patchelf loses the search path when it does both at once.
    ASSERT_TRUE(shell("patchelf --add-needed libzembufifo.so " + quoted(bundle_ / "zembu")));
    ASSERT_TRUE(
        shell("patchelf --set-rpath " + quoted(elsewhere) + " " + quoted(bundle_ / "zembu")));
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
  // The loader could not reach what `nobody` may not read: a library only root may read.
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

}  // namespace
}  // namespace zembu::update
