// The installer's tests on real temporary folders: a bundle and a temporary folder made for
// each test (InstallTest), packages made with GNU tar (and, for the entries tar will not
// write, with libarchive's writer), and the file-system seam for the failures the machine
// cannot produce on demand. Shared by install_swap_test.cpp, install_extract_test.cpp and
// install_admin_test.cpp.
#pragma once

#include "update/install/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "files.h"
#include "update/install/bundle.h"
#include "update/install/flush.h"
#include "update/install/leftovers.h"
#include "update/install/libraries.h"
#include "update/install/privileged.h"
#include "update/install/privileged_texts.h"
#include "update/install/recovery.h"
#include "update/install/texts.h"
#include "update/install/trusted.h"

namespace zembu::update::install_fixture {

using test_files::paths_below;
using test_files::program;
using test_files::read_file;
using test_files::write_file;

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// lstat describes a link itself and not its target. The mask 07777 keeps the set-uid, set-gid and
// sticky bits, so a test sees them if they survive.
inline mode_t mode_of(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Our temporary folders left in `location`.
inline std::vector<std::string> work_folders_in(const fs::path& location) {
  // Looks at the direct entries only, not into subfolders. The location must exist, or the
  // iterator throws.
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(location)) {
    if (is_work_folder_name(entry.path().filename().string())) {
      out.push_back(entry.path().filename().string());
    }
  }
  return out;
}

inline constexpr const char* kId = "app.zembu.desktop";
// The version the update announces. Installed bundles in these tests are 0.1.4, so the two can be
// told apart.
inline constexpr const char* kNextVersion = "0.1.5";

// Writes the bundle record of the tree at `dir`, listing all it holds.
inline void write_record(const fs::path& dir, const std::string& version = kNextVersion,
                         const std::string& identifier = kId) {
  // Builds the inside of a JSON array: paths a and b give "a", "b". Nothing is escaped, so file
  // names must not contain quotes or backslashes. Files added after this call are not listed.
  std::string list;
  for (const std::string& path : paths_below(dir))
    list += (list.empty() ? "\"" : ", \"") + path + "\"";
  const fs::path record = dir / kBundleRecord;
  // The stream is a temporary, so the file is flushed and closed when the statement ends and can
  // be packed at once.
  std::ofstream(record, std::ios::binary)
      << "{\"identifier\": \"" << identifier << "\", \"version\": \"" << version
      << "\", \"paths\": [" << list << "]}";
}

// Completes the tree at `dir` into a whole bundle: the program and the swap helper when
// missing, and the record.
inline void complete_bundle(const fs::path& dir, const std::string& version = kNextVersion) {
  // symlink_status does not follow links, so even a dangling link counts as present and whatever
  // the test put there is kept.
  if (!fs::exists(fs::symlink_status(dir / kBundleProgram))) {
    write_file(dir / kBundleProgram, program(), 0755);
  }
  if (!fs::exists(fs::symlink_status(dir / kBundleSwapHelper))) {
    write_file(dir / kBundleSwapHelper, program(), 0755);
  }
  // Last, so that the list includes the program and the helper just added.
  write_record(dir, version);
}

// A bundle folder of the given files (name -> content); "zembu" is executable.
inline void make_bundle(const fs::path& dir, const std::map<std::string, std::string>& files,
                        const std::string& version = kNextVersion) {
  fs::create_directories(dir);
  // Files already in the folder stay and end up in the record, which lets a test add its own
  // before calling this.
  for (const auto& [name, content] : files) {
    write_file(dir / name, content, name == "zembu" ? 0755 : 0644);
  }
  complete_bundle(dir, version);
}

// One package from a folder laid out by `fill`, made with GNU tar.
inline Bytes tar_package(const fs::path& work, const std::string& top,
                         const std::function<void(const fs::path&)>& fill) {
  const fs::path source = work / "source";
  // Several calls in one test share the same work folder, and files from an earlier package must
  // not slip into this one.
  fs::remove_all(source);
  fs::create_directories(source / top);
  fill(source / top);
  // Beside the source folder, not in it, so the archive cannot pack itself.
  const fs::path package = work / "package.tgz";
  // With -C the stored names start at the top folder, as in "Zembu.app/zembu". The single quotes
  // allow spaces in paths but not a single quote.
  const std::string command =
      "tar -czf '" + package.string() + "' -C '" + source.string() + "' '" + top + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(package, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Entries GNU tar does not write (absolute names, "..", links anywhere), through
// libarchive's writer.
struct RawEntry {
  std::string path;
  mode_t type = AE_IFREG;
  mode_t perm = 0644;
  std::string content;  // file data
  // An empty string here or in hardlink means that the entry is no such link.
  std::string symlink;
  std::string hardlink;
};

inline RawEntry file_entry(std::string path, std::string content = "x", mode_t perm = 0644) {
  RawEntry e;
  e.path = std::move(path);
  e.perm = perm;
  e.content = std::move(content);
  return e;
}
// For entries without data: folders, pipes, devices and, through symlink_entry, links.
inline RawEntry node_entry(std::string path, mode_t type, mode_t perm = 0755) {
  RawEntry e;
  e.path = std::move(path);
  e.type = type;
  e.perm = perm;
  return e;
}
inline RawEntry symlink_entry(std::string path, std::string target) {
  RawEntry e = node_entry(std::move(path), AE_IFLNK, 0777);
  e.symlink = std::move(target);
  return e;
}
// Stays a regular file by type, as the hardlink field alone makes it a link. The target is a name
// counted from the archive's root, not from the link's folder.
inline RawEntry hardlink_entry(std::string path, std::string target) {
  RawEntry e = file_entry(std::move(path), "");
  e.hardlink = std::move(target);
  return e;
}

inline Bytes raw_package(const std::vector<RawEntry>& entries) {
  // The archive must fit in this 1 MiB, as the memory writer fails when the buffer is full. That
  // is ample for the few short entries the tests give it.
  Bytes out(1 << 20);
  size_t used = 0;
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                            archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  EXPECT_EQ(archive_write_open_memory(a.get(), out.data(), out.size(), &used), ARCHIVE_OK);
  for (const RawEntry& raw : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(),
                                                                    archive_entry_free);
    archive_entry_set_pathname(e.get(), raw.path.c_str());
    archive_entry_set_filetype(e.get(), raw.type);
    archive_entry_set_perm(e.get(), raw.perm);
    if (!raw.symlink.empty()) archive_entry_set_symlink(e.get(), raw.symlink.c_str());
    if (!raw.hardlink.empty()) archive_entry_set_hardlink(e.get(), raw.hardlink.c_str());
    // The header announces how many bytes follow, so it must match the data written below. A file
    // holding "x" gets 1, while links, folders and devices get 0.
    archive_entry_set_size(e.get(), raw.type == AE_IFREG && raw.hardlink.empty()
                                        ? static_cast<la_int64_t>(raw.content.size())
                                        : 0);
    EXPECT_EQ(archive_write_header(a.get(), e.get()), ARCHIVE_OK) << raw.path;
    if (!raw.content.empty()) archive_write_data(a.get(), raw.content.data(), raw.content.size());
  }
  // Closing writes out the end of the archive and what gzip still holds back. The used size is
  // final only after this, so the buffer is cut afterwards.
  EXPECT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
  out.resize(used);
  return out;
}

// Each app has one file the other lacks, old-only.txt here and data/new.txt below, so the checks
// can tell a replaced bundle from a merged one.
inline const std::map<std::string, std::string> kOldApp = {{"zembu", program("old")},
                                                           {"old-only.txt", "old"}};
inline const std::map<std::string, std::string> kNewApp = {{"zembu", program("new")},
                                                           {"data/new.txt", "new"}};

// A bundle at ROOT/apps/Zembu.app, the temporary folder ROOT/tmp, the home ROOT/home.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters in place, so the string holds the real folder name
    // afterwards.
    std::string pattern = (fs::temp_directory_path() / "zembu-install-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    bundle_ = root_ / "apps" / "Zembu.app";
    make_bundle(bundle_, kOldApp, "0.1.4");
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "home");
    context_.bundle = bundle_;
    context_.identifier = kId;
    context_.version = "0.1.4";
    context_.update_version = kNextVersion;
    context_.tmp_dir = root_ / "tmp";
    context_.home = root_ / "home";
    context_.swap_helper = fs::path(ZEMBU_BINARY_DIR) / "zembu-swap";
    // Runs the job at once on the calling thread, so no event loop is needed.
    context_.on_main_thread = [](const std::function<Result<void>()>& job) { return job(); };
  }
  // Also runs when a failed ASSERT has ended the test body early.
  void TearDown() override { remove_tree(root_); }

  Bytes new_package(const std::string& top = "Zembu.app") {
    return tar_package(root_ / "pkg", top, [](const fs::path& dir) { make_bundle(dir, kNewApp); });
  }
  void expect_new_app_at(const fs::path& dir) {
    EXPECT_EQ(read_file(dir / "zembu"), kNewApp.at("zembu"));
    EXPECT_EQ(read_file(dir / "data/new.txt"), "new");
    // A file of the old app here would mean that the new one was unpacked over it instead of
    // replacing it.
    EXPECT_FALSE(fs::exists(dir / "old-only.txt"));
    EXPECT_EQ(mode_of(dir / "zembu"), 0755);
    EXPECT_EQ(mode_of(dir), 0755);
  }
  void expect_old_app_at(const fs::path& dir) {
    EXPECT_EQ(read_file(dir / "zembu"), kOldApp.at("zembu"));
    EXPECT_EQ(read_file(dir / "old-only.txt"), "old");
    EXPECT_FALSE(fs::exists(dir / "data"));
  }
  // Covers the two places in the fixture's layout, the temporary folder and the bundle's own
  // folder. A test that moves the bundle must check its new location itself.
  void expect_no_work_folders() {
    EXPECT_TRUE(work_folders_in(root_ / "tmp").empty());
    EXPECT_TRUE(work_folders_in(root_ / "apps").empty());
  }

  fs::path root_;
  fs::path bundle_;
  InstallContext context_;
};

// A seam over the real calls, with some of them replaced.
inline FileSystem seam(const std::function<void(FileSystem&)>& change) {
  // Starts from the real calls, so whatever the change leaves alone still acts on the disk.
  FileSystem fs = system_file_system();
  change(fs);
  return fs;
}

// The rename seam: fails the calls whose (from, to) `fail` picks, passes the others on.
inline FileSystem failing_renames(std::function<int(const fs::path&, const fs::path&)> fail) {
  // The callback returns 0 to let a rename through or an errno value to fail it without touching
  // the disk. Exchanging always fails with EINVAL, which is what Linux reports where a file system
  // cannot swap two names, so plain renames are the calls left to test.
  return seam([fail](FileSystem& fs) {
    fs.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
    // The real rename is copied into the lambda before the member is overwritten. Calling the
    // member from inside would make the function call itself without end.
    fs.rename = [fail, real = fs.rename](const fs::path& from, const fs::path& to) {
      if (int error = fail(from, to)) return error;
      return real(from, to);
    };
  });
}

// Looks at the last path component only, so a file inside a staging folder does not match.
inline bool is_staging(const fs::path& p) {
  return p.filename().string().starts_with(kStagingPrefix);
}

}  // namespace zembu::update::install_fixture
