// The pieces of the swap helper's work that need no signed package: the check that root
// alone can change a program and the folders above it, and the moves, ownership and removal
// through descriptors that never follow a link another user could plant.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/format.h"
#include "files.h"
#include "update/install/administer.h"
#include "update/install/privileged_texts.h"
#include "update/install/trusted.h"

namespace zembu::update {
namespace {

namespace fs = std::filesystem;

using test_files::read_file;
using test_files::write_file;

// Describes the entry itself: for a link this is the link's own owner and inode, which the
// ownership test below relies on.
struct stat lstat_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// A fresh folder. The trust checks need a place with no world-writable folder above it: one
// under /run, wherever the build folder stands.
class Folder : public ::testing::Test {
 protected:
  void make(const fs::path& base) {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a string of our own.
    // root_ is set only after it succeeds, and the folder, created as 0700, is then opened to
    // 0755.
    std::string pattern = (base / "zembu-admin-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
  }
  void TearDown() override {
    // TearDown also runs when SetUp skipped before make(); root_ is then still empty and there is
    // nothing to remove.
    if (!root_.empty()) fs::remove_all(root_);
  }
  // Returns a bare descriptor that the caller must close. O_DIRECTORY makes the open fail on
  // anything but a folder.
  int open_dir(const fs::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  fs::path root_;
};

class TrustedTest : public Folder {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the test files";
    make("/run");
    // Trust depends on every folder above the file, so a probe that nobody has tampered with tells
    // whether this machine can host the test at all. If even that is refused, the test is skipped
    // instead of failing for a reason outside the code.
    write_file(root_ / "probe", "", 0755);
    if (!open_trusted(root_ / "probe")) GTEST_SKIP() << "/run is not root's alone here";
  }
};

// Each case makes one change to a fresh tree, and the expected message names the entry that is at
// fault, be it the helper, the bundle or the folder above. Only the first case expects trust.
TEST_F(TrustedTest, RootAloneMustBeAbleToChangeTheFileAndEveryFolderAbove) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const fs::path app = root_ / "opt" / "zembu";
  const fs::path helper = app / "zembu-swap";
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string result;  // empty: trusted
  };
  // The folder above gets 01777, the mode /tmp usually has: the sticky bit does not make up for
  // the write bit of others.
  const Case cases[] = {
      {"root's alone", [] {}, ""},
      {"helper writable by the group", [&] { ::chmod(helper.c_str(), 0775); },
       fill(texts::kPathNotTrusted, {helper.string()})},
      {"helper writable by others", [&] { ::chmod(helper.c_str(), 0757); },
       fill(texts::kPathNotTrusted, {helper.string()})},
      {"helper of another user", [&] { ::chown(helper.c_str(), nobody->pw_uid, 0); },
       fill(texts::kPathNotTrusted, {helper.string()})},
      {"bundle of another user", [&] { ::chown(app.c_str(), nobody->pw_uid, 0); },
       fill(texts::kPathNotTrusted, {app.string()})},
      {"folder above writable by others", [&] { ::chmod(app.parent_path().c_str(), 01777); },
       fill(texts::kPathNotTrusted, {app.parent_path().string()})},
      {"helper is a link",
       [&] {
         // The link leads to the real helper, still root's and in the same folder, so being a link
         // is the only thing left to refuse. The bundle case below does the same one level up.
         fs::rename(helper, app / "real");
         fs::create_symlink("real", helper);
       },
       fill(texts::kPathIsLink, {helper.string()})},
      {"bundle is a link",
       [&] {
         fs::rename(app, root_ / "opt" / "real");
         fs::create_symlink("real", app);
       },
       fill(texts::kPathIsLink, {app.string()})},
      {"helper is a folder",
       [&] {
         // A folder in the helper's place gets the general message, not the one for links.
         fs::remove(helper);
         fs::create_directory(helper);
       },
       fill(texts::kPathNotTrusted, {helper.string()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the whole tree undoes the previous case, including its changed owners and links.
    // The folder modes are then set explicitly, so the umask has no say in the result.
    fs::remove_all(root_ / "opt");
    write_file(helper, "#!/bin/sh\n", 0755);
    ::chmod((root_ / "opt").c_str(), 0755);
    ::chmod(app.c_str(), 0755);
    c.change();
    Result<TrustedPath> trusted = open_trusted(helper);
    EXPECT_EQ(trusted ? "" : trusted.error().message, c.result);
    if (trusted) {
      EXPECT_EQ(trusted->folder_name, "zembu");
      EXPECT_EQ(trusted->folder_path, app);
      // The descriptors must hold the very folders that were checked, the bundle and the one above
      // it. Equal inode numbers show that; the name and path compared above would not.
      struct stat folder, parent;
      ASSERT_EQ(::fstat(trusted->folder.get(), &folder), 0);
      ASSERT_EQ(::fstat(trusted->parent.get(), &parent), 0);
      EXPECT_EQ(folder.st_ino, lstat_of(app).st_ino);
      EXPECT_EQ(parent.st_ino, lstat_of(root_ / "opt").st_ino);
    }
  }
}

// On an ordinary system the two dotted paths lead to /usr/bin/env, but they are refused as
// written, and the message repeats the path unresolved. "/" names no file at all.
TEST(Trusted, OnlyAbsolutePathsWithoutDotsAreWalked) {
  for (const char* path : {"relative/zembu-swap", "/usr/../usr/bin/env", "/usr/./bin/env", "/"}) {
    Result<TrustedPath> trusted = open_trusted(path);
    ASSERT_FALSE(trusted) << path;
    EXPECT_EQ(trusted.error().message, fill(texts::kPathNotTrusted, {path}));
  }
}

class ThroughDescriptors : public Folder {
 protected:
  // The temporary folder will do here, although others may write to it: these functions start from
  // an open descriptor and a name, without the trust check.
  void SetUp() override { make(fs::temp_directory_path()); }
};

// The move of the installed bundle into the backup folder: a link planted at the backup
// name is taken as an entry, never followed into the folder it names.
TEST_F(ThroughDescriptors, MovesNeverGoThroughOrOverALink) {
  write_file(root_ / "zembu" / "zembu", "old", 0755);
  fs::create_directories(root_ / "backup");
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "backup" / "current_app");
  const int parent = open_dir(root_);
  const int backup = open_dir(root_ / "backup");
  // The result is an errno value, with 0 for success. Had the link been followed, the bundle would
  // now lie in elsewhere; instead that folder stays empty and the source keeps its content.
  EXPECT_EQ(move_no_replace(parent, "zembu", backup, "current_app"), EEXIST);
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
  EXPECT_EQ(read_file(root_ / "zembu" / "zembu"), "old");

  // fs::remove takes away the link, not its target. With the name free, the same call moves the
  // whole folder.
  fs::remove(root_ / "backup" / "current_app");
  EXPECT_EQ(move_no_replace(parent, "zembu", backup, "current_app"), 0);
  EXPECT_EQ(read_file(root_ / "backup" / "current_app" / "zembu"), "old");
  EXPECT_FALSE(fs::exists(root_ / "zembu"));
  ::close(parent);
  ::close(backup);
}

TEST_F(ThroughDescriptors, OwnTreeGivesEveryEntryTheOwnerAndTakesOthersWriteBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const fs::path tree = root_ / "tree";
  write_file(tree / "zembu", "program", 0777);
  write_file(tree / "share" / "data.txt", "data", 0666);
  write_file(tree / "private", "p", 0600);
  ::chmod((tree / "share").c_str(), 0777);
  // A file outside the tree, root's and writable by all, reachable only through the link below.
  // Any change to it would show that the link was followed.
  write_file(root_ / "outside", "not ours", 0666);
  fs::create_symlink(root_ / "outside", tree / "share" / "link");

  const int fd = open_dir(tree);
  ASSERT_TRUE(own_tree(fd, nobody->pw_uid, nobody->pw_gid));
  ::close(fd);

  // The empty name stands for the tree folder itself. Write bits of group and others go and the
  // rest stays: 0777 becomes 0755, 0666 becomes 0644, and 0600 is unchanged.
  const std::pair<const char*, mode_t> modes[] = {
      {"", 0755}, {"zembu", 0755}, {"share", 0755}, {"share/data.txt", 0644}, {"private", 0600}};
  for (const auto& [name, mode] : modes) {
    const struct stat st = lstat_of(tree / name);
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
    EXPECT_EQ(st.st_uid, nobody->pw_uid) << name;
    EXPECT_EQ(st.st_gid, nobody->pw_gid) << name;
  }
  // The link itself changes owner, since every entry of the tree must.
  EXPECT_EQ(lstat_of(tree / "share" / "link").st_uid, nobody->pw_uid);
  const struct stat outside = lstat_of(root_ / "outside");
  EXPECT_EQ(outside.st_uid, 0u);  // the link's target is not touched
  EXPECT_EQ(outside.st_mode & 07777, 0666);
}

TEST_F(ThroughDescriptors, RemoveTreeNeverFollowsALink) {
  write_file(root_ / "old" / "zembu", "old");
  // A read-only file must go too: deleting an entry needs write permission on its folder, not on
  // the file.
  write_file(root_ / "old" / "deep" / "er" / "file", "x", 0400);
  write_file(root_ / "keep" / "precious", "keep");
  fs::create_directory_symlink(root_ / "keep", root_ / "old" / "deep" / "to-keep");
  const int parent = open_dir(root_);
  remove_tree_at(parent, "old");
  // A name that does not exist must be passed over quietly; there is no result to check.
  remove_tree_at(parent, "missing");
  ::close(parent);
  EXPECT_FALSE(fs::exists(root_ / "old"));
  EXPECT_EQ(read_file(root_ / "keep" / "precious"), "keep");
}

// The flag picks the word, and a path, when there is one, follows on its own line. The third
// field, such as "bad signature", does not appear in the output.
TEST(Report, OneWordThenWhereThePreviousAppWasLeft) {
  EXPECT_EQ(report({true, std::nullopt, ""}), "swapped\n");
  EXPECT_EQ(report({false, std::nullopt, "bad signature"}), "failed\n");
  EXPECT_EQ(report({false, fs::path("/opt/zembu (previous version)"), "x"}),
            "failed\n/opt/zembu (previous version)\n");
}

}  // namespace
}  // namespace zembu::update
