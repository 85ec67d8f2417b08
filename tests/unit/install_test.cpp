// The installer on real temporary folders: packages made with GNU tar (and, for the entries
// tar will not write, with libarchive's writer), the file-system seam for the failures the
// machine cannot produce on demand.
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

namespace zembu::update {
namespace {

using test_files::paths_below;
using test_files::program;
using test_files::read_file;
using test_files::write_file;

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Uses lstat, so a link reports its own bits and not those of its target. The mask keeps the
// set-uid, set-gid and sticky bits next to the nine permission bits, so a test expecting 0755 also
// fails on 04755.
mode_t mode_of(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Our temporary folders left in `location`.
std::vector<std::string> work_folders_in(const fs::path& location) {
  // Looks at the direct children of `location`, which has to exist because the directory iterator
  // throws otherwise. Names count whether they belong to staging, backup or check folders, and
  // they come back in directory order, which is unspecified.
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(location)) {
    if (is_work_folder_name(entry.path().filename().string())) {
      out.push_back(entry.path().filename().string());
    }
  }
  return out;
}

// The identifier written into test bundles and given to the install context. A record with another
// one, such as org.example.app, makes the installer refuse the bundle.
constexpr const char* kId = "app.zembu.desktop";
constexpr const char* kNextVersion = "0.1.5";

// Writes the bundle record of the tree at `dir`, listing all it holds.
void write_record(const fs::path& dir, const std::string& version = kNextVersion,
                  const std::string& identifier = kId) {
  // The list is gathered before the record file is opened, so on a first write it describes the
  // tree as it stood without the record. Call this after the other files are in place: what is
  // added later counts as an unlisted entry. Paths are quoted without escaping, so they must hold
  // no quotes or backslashes.
  std::string list;
  for (const std::string& path : paths_below(dir))
    list += (list.empty() ? "\"" : ", \"") + path + "\"";
  const fs::path record = dir / kBundleRecord;
  // The stream is a temporary that is flushed and closed at the end of this statement, so the
  // record is complete when the function returns and tar or the installer can read it at once.
  std::ofstream(record, std::ios::binary)
      << "{\"identifier\": \"" << identifier << "\", \"version\": \"" << version
      << "\", \"paths\": [" << list << "]}";
}

// Completes the tree at `dir` into a whole bundle: the program and the swap helper when
// missing, and the record.
void complete_bundle(const fs::path& dir, const std::string& version = kNextVersion) {
  // symlink_status does not follow links, so even a dangling link under the program's name counts
  // as present and is not written over. A test can therefore lay down its own odd program first
  // and have the rest filled in around it.
  if (!fs::exists(fs::symlink_status(dir / kBundleProgram))) {
    write_file(dir / kBundleProgram, program(), 0755);
  }
  if (!fs::exists(fs::symlink_status(dir / kBundleSwapHelper))) {
    write_file(dir / kBundleSwapHelper, program(), 0755);
  }
  // The record comes last so that it lists the program and the helper that may just have been
  // added.
  write_record(dir, version);
}

// A bundle folder of the given files (name -> content); "zembu" is executable.
void make_bundle(const fs::path& dir, const std::map<std::string, std::string>& files,
                 const std::string& version = kNextVersion) {
  // Files already in `dir` stay and end up in the record too. This lets a test write an extra file
  // first and then call make_bundle, and still get a bundle whose record matches its tree.
  fs::create_directories(dir);
  for (const auto& [name, content] : files) {
    write_file(dir / name, content, name == "zembu" ? 0755 : 0644);
  }
  complete_bundle(dir, version);
}

// One package from a folder laid out by `fill`, made with GNU tar.
Bytes tar_package(const fs::path& work, const std::string& top,
                  const std::function<void(const fs::path&)>& fill) {
  // The source folder is wiped on each call, so a package holds just what `fill` lays out and
  // nothing from an earlier one. With -C, the entry names start at `top` and carry no path of the
  // test folder. The shell command puts the paths in single quotes, so they must not contain one.
  const fs::path source = work / "source";
  fs::remove_all(source);
  fs::create_directories(source / top);
  fill(source / top);
  const fs::path package = work / "package.tgz";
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
  // The defaults describe a plain file with mode 0644. The link fields are read by whether they
  // are empty: a non-empty `symlink` or `hardlink` is what makes raw_package set a target.
  mode_t type = AE_IFREG;
  mode_t perm = 0644;
  std::string content;  // file data
  std::string symlink;
  std::string hardlink;
};

RawEntry file_entry(std::string path, std::string content = "x", mode_t perm = 0644) {
  RawEntry e;
  e.path = std::move(path);
  e.perm = perm;
  e.content = std::move(content);
  return e;
}
// For entries without data: folders, devices, pipes and, through symlink_entry, symbolic links.
RawEntry node_entry(std::string path, mode_t type, mode_t perm = 0755) {
  RawEntry e;
  e.path = std::move(path);
  e.type = type;
  e.perm = perm;
  return e;
}
RawEntry symlink_entry(std::string path, std::string target) {
  RawEntry e = node_entry(std::move(path), AE_IFLNK, 0777);
  e.symlink = std::move(target);
  return e;
}
// A hard link keeps the regular file type, as the format wants, and is told from a file by its
// target. The content is emptied because file_entry would otherwise supply "x" as data for an
// entry written with size 0.
RawEntry hardlink_entry(std::string path, std::string target) {
  RawEntry e = file_entry(std::move(path), "");
  e.hardlink = std::move(target);
  return e;
}

// Builds the archive in memory in a fixed buffer of 1 MiB, which bounds what the entries may add
// up to after compression. Names and targets go in unchecked, so entries that leave the folder can
// be made on purpose.
Bytes raw_package(const std::vector<RawEntry>& entries) {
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
    // Only a regular file that is not a hard link announces data: file_entry with its default
    // content gives 1, a folder or a link gives 0. The size has to be set before the header is
    // written, and it must match the bytes that follow.
    archive_entry_set_size(e.get(), raw.type == AE_IFREG && raw.hardlink.empty()
                                        ? static_cast<la_int64_t>(raw.content.size())
                                        : 0);
    EXPECT_EQ(archive_write_header(a.get(), e.get()), ARCHIVE_OK) << raw.path;
    if (!raw.content.empty()) archive_write_data(a.get(), raw.content.data(), raw.content.size());
  }
  // Closing flushes the compressor and writes the end of the archive, which still moves `used`.
  // Cutting the buffer to `used` before this point would give a truncated package.
  EXPECT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
  out.resize(used);
  return out;
}

// The two apps differ in the content of "zembu" and each has a file the other lacks. That makes a
// merge visible: after a true replacement old-only.txt is gone, and after a failed one data/ must
// not have appeared.
const std::map<std::string, std::string> kOldApp = {{"zembu", program("old")},
                                                    {"old-only.txt", "old"}};
const std::map<std::string, std::string> kNewApp = {{"zembu", program("new")},
                                                    {"data/new.txt", "new"}};

// A bundle at ROOT/apps/Zembu.app, the temporary folder ROOT/tmp, the home ROOT/home.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, which is why the pattern is a writable string and why
    // the root is taken from it after the call.
    std::string pattern = (fs::temp_directory_path() / "zembu-install-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    bundle_ = root_ / "apps" / "Zembu.app";
    // The installed bundle is recorded as 0.1.4 while the context announces 0.1.5, the version
    // that make_bundle gives to packages by default. A package made with another version is
    // refused.
    make_bundle(bundle_, kOldApp, "0.1.4");
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "home");
    context_.bundle = bundle_;
    context_.identifier = kId;
    context_.version = "0.1.4";
    context_.update_version = kNextVersion;
    // The temporary folder lies under the same root as the bundle, so both are normally on one
    // file system and the work folders go here first. Tests that want them beside the bundle point
    // this elsewhere.
    context_.tmp_dir = root_ / "tmp";
    context_.home = root_ / "home";
    context_.swap_helper = fs::path(ZEMBU_BINARY_DIR) / "zembu-swap";
    // There is no event loop in these tests, so the job runs at once on the calling thread and its
    // result is handed straight back.
    context_.on_main_thread = [](const std::function<Result<void>()>& job) { return job(); };
  }
  void TearDown() override { remove_tree(root_); }

  Bytes new_package(const std::string& top = "Zembu.app") {
    return tar_package(root_ / "pkg", top, [](const fs::path& dir) { make_bundle(dir, kNewApp); });
  }
  // Checks replacement and not just arrival: the new files are there, the old app's own file is
  // gone, and both the program and the bundle folder have mode 0755.
  void expect_new_app_at(const fs::path& dir) {
    EXPECT_EQ(read_file(dir / "zembu"), kNewApp.at("zembu"));
    EXPECT_EQ(read_file(dir / "data/new.txt"), "new");
    EXPECT_FALSE(fs::exists(dir / "old-only.txt"));
    EXPECT_EQ(mode_of(dir / "zembu"), 0755);
    EXPECT_EQ(mode_of(dir), 0755);
  }
  void expect_old_app_at(const fs::path& dir) {
    EXPECT_EQ(read_file(dir / "zembu"), kOldApp.at("zembu"));
    EXPECT_EQ(read_file(dir / "old-only.txt"), "old");
    EXPECT_FALSE(fs::exists(dir / "data"));
  }
  // Looks in both places where work folders can be made, the temporary folder and the bundle's
  // parent, so a test need not know which one the installer chose.
  void expect_no_work_folders() {
    EXPECT_TRUE(work_folders_in(root_ / "tmp").empty());
    EXPECT_TRUE(work_folders_in(root_ / "apps").empty());
  }

  fs::path root_;
  fs::path bundle_;
  InstallContext context_;
};

TEST_F(InstallTest, SwapsInTheNewAppWhateverTheTopFolderIsNamed) {
  // The top folder's name in the package has no influence on where the app lands. The old bundle
  // is laid down anew in each round because the round before left the new app there.
  for (const std::string top : {"Zembu.app", "zembu-0.2.0-linux", "x"}) {
    SCOPED_TRACE(top);
    fs::remove_all(bundle_);
    make_bundle(bundle_, kOldApp);
    Result<void> done = install(context_, new_package(top));
    ASSERT_TRUE(done) << done.error().message;
    expect_new_app_at(bundle_);
    expect_no_work_folders();
  }
}

TEST_F(InstallTest, WorksBesideTheBundleWhenTheTemporaryFolderIsElsewhere) {
  // This folder is not created, so the first candidate drops out and the bundle's parent takes the
  // work folders. The installation has to succeed all the same.
  context_.tmp_dir = root_ / "missing";
  Result<void> done = install(context_, new_package());
  ASSERT_TRUE(done) << done.error().message;
  expect_new_app_at(bundle_);
  expect_no_work_folders();
}

TEST_F(InstallTest, ABundlePathWithATrailingSlashIsTheFolderItself) {
  // A path ending in a slash has an empty last component, and its parent_path is the folder
  // itself: for "/opt/zembu/" that is "/opt/zembu". Taken literally, the work folders would be
  // made inside the bundle and its name would be empty.
  context_.bundle = bundle_.string() + "/";
  Result<void> done = install(context_, new_package());
  ASSERT_TRUE(done) << done.error().message;
  expect_new_app_at(bundle_);
  expect_no_work_folders();
}

// A seam over the real calls, with some of them replaced.
FileSystem seam(const std::function<void(FileSystem&)>& change) {
  // Starts from the real calls, so whatever `change` does not replace still acts on the disk.
  // `change` can also copy a real call out of the object before replacing it, which the recording
  // and counting seams rely on.
  FileSystem fs = system_file_system();
  change(fs);
  return fs;
}

// The rename seam: fails the calls whose (from, to) `fail` picks, passes the others on.
FileSystem failing_renames(std::function<int(const fs::path&, const fs::path&)> fail) {
  // The exchange answers EINVAL, which sends the installer to its fallback of plain moves. The
  // tests then steer those moves one by one through `fail`, which returns an errno value to fail a
  // call and 0 to let it through.
  return seam([fail](FileSystem& fs) {
    fs.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
    // The capture is evaluated before the assignment, so `real` holds the original call. Calling
    // fs.rename from inside the lambda instead would not reach it.
    fs.rename = [fail, real = fs.rename](const fs::path& from, const fs::path& to) {
      if (int error = fail(from, to)) return error;
      return real(from, to);
    };
  });
}

// Judges by the last path component alone, so it tells the move of the new bundle into place from
// the moves of the old one.
bool is_staging(const fs::path& p) {
  return p.filename().string().starts_with(kStagingPrefix);
}

TEST_F(InstallTest, WithoutExchangeTheBundleIsReplacedByTwoMoves) {
  // No move fails here; the missing exchange is the only difference from an ordinary installation,
  // and the result must be the same.
  const FileSystem fs = failing_renames([](const fs::path&, const fs::path&) { return 0; });
  Result<void> done = install(context_, new_package(), fs);
  ASSERT_TRUE(done) << done.error().message;
  expect_new_app_at(bundle_);
  expect_no_work_folders();
}

TEST_F(InstallTest, AFailedSecondMoveBringsThePreviousAppBack) {
  // Three moves are in play. The first takes the bundle to the backup folder and passes, the
  // second takes staging to the bundle's place and fails with EIO, and the third brings the backup
  // home and passes. The error reported is the one of the second move.
  const FileSystem fs = failing_renames(
      [](const fs::path& from, const fs::path&) { return is_staging(from) ? EIO : 0; });
  Result<void> done = install(context_, new_package(), fs);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, os_error(EIO));
  expect_old_app_at(bundle_);
  expect_no_work_folders();
}

// The second move and the move back both fail: the previous app is only in the backup
// folder, and the backup rule saves it.
TEST_F(InstallTest, BackupRuleSavesThePreviousApp) {
  struct Case {
    const char* name;
    bool parent_taken;  // an entry of the kept-backup name already beside the bundle
    bool home_known;
    bool home_taken;
    const char* left_at;  // relative to the test root; empty: the kept backup folder
  };
  // The places are tried in order: beside the bundle, then the home, then the backup folder
  // itself. A taken name is passed over and not overwritten, and an unknown home is skipped. The
  // last two cases both end in the backup folder, for those two different reasons.
  const Case cases[] = {
      {"beside the bundle", false, true, false, "apps/Zembu (previous version).app"},
      {"home, parent taken", true, true, false, "home/Zembu (previous version).app"},
      {"kept, no home", true, false, false, ""},
      {"kept, home taken", true, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bundle_);
    make_bundle(bundle_, kOldApp);
    fs::remove_all(root_ / "apps" / "Zembu (previous version).app");
    fs::remove_all(root_ / "home" / "Zembu (previous version).app");
    // A plain file is enough to take the name. The installer must leave it alone, whatever kind of
    // entry it is.
    if (c.parent_taken) write_file(root_ / "apps" / "Zembu (previous version).app", "x");
    if (c.home_taken) write_file(root_ / "home" / "Zembu (previous version).app", "x");
    context_.home = c.home_known ? std::optional(root_ / "home") : std::nullopt;
    const fs::path bundle = bundle_;
    // Fails the move of the new bundle into place and the move of the backup back to the bundle.
    // The move from the backup to the kept name passes, since its target is not `bundle`;
    // otherwise the first two cases could not succeed in saving the app.
    const FileSystem fs = failing_renames([bundle](const fs::path& from, const fs::path& to) {
      return is_staging(from) || (to == bundle && from.filename() == kBackupEntry) ? EIO : 0;
    });

    Result<void> done = install(context_, new_package(), fs);
    ASSERT_FALSE(done);
    // With both moves failed nothing stands at the bundle's path, which is why the message has to
    // tell the user where the previous app is.
    EXPECT_FALSE(fs::exists(bundle_));
    fs::path left_at;
    if (*c.left_at != '\0') {
      left_at = root_ / c.left_at;
      expect_no_work_folders();
    } else {
      // Exactly one work folder may remain, and it must be the backup: the staging folder goes
      // even when the backup has to stay.
      std::vector<std::string> left = work_folders_in(root_ / "tmp");
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(left[0].starts_with(kBackupPrefix));
      left_at = root_ / "tmp" / left[0] / kBackupEntry;
      // Removed here so that it is not counted in a later round, which again expects a single
      // folder or none.
      remove_tree(root_ / "tmp" / left[0]);
    }
    EXPECT_EQ(done.error().message, fill(texts::kPreviousAppLeftAt, {left_at.string()}));
    if (*c.left_at != '\0') expect_old_app_at(left_at);
  }
}

TEST(KeptBackupName, KeepsTheExtension) {
  // The words go before the last extension only, so "zembu.tar.gz" splits into "zembu.tar" and
  // ".gz". A leading dot starts a hidden name and no extension, so ".zembu" gets the words at its
  // end.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/Zembu.app", "Zembu (previous version).app"},
      {"/home/u/.local/opt/zembu", "zembu (previous version)"},
      {"/opt/zembu.tar.gz", "zembu.tar (previous version).gz"},
      {"/opt/.zembu", ".zembu (previous version)"},
  };
  for (const auto& [bundle, name] : cases) EXPECT_EQ(kept_backup_name(bundle), name) << bundle;
}

TEST_F(InstallTest, EarlyFailuresLeaveTheBundleUntouched) {
  struct Case {
    const char* name;
    std::function<void(FileSystem&)> change;
    std::string message;
  };
  // The failures follow the order of the installation: reading the bundle, choosing a location,
  // making the folders, replacing. The seam reaches only the calls of install itself, so the
  // package is still made on the real disk.
  const Case cases[] = {
      {"bundle unreadable",
       [](FileSystem& fs) { fs.lstat = [](const fs::path&, struct stat&) { return EACCES; }; },
       os_error(EACCES)},
      {"no location on the bundle's file system",
       [](FileSystem& fs) {
         // The bundle is read through the real lstat while the candidates get this device number,
         // so none of them appears to share its file system. Work folders must share it, because a
         // rename cannot cross from one file system to another.
         fs.stat = [](const fs::path&, struct stat& st) {
           st.st_dev = 0xdead;
           return 0;
         };
       },
       std::string(texts::kNoWorkLocation)},
      {"candidates unreadable",
       [](FileSystem& fs) { fs.stat = [](const fs::path&, struct stat&) { return ENOENT; }; },
       std::string(texts::kNoWorkLocation)},
      {"folders not creatable",
       [](FileSystem& fs) { fs.make_directory = [](const fs::path&, mode_t) { return ENOSPC; }; },
       os_error(ENOSPC)},
      {"exchange fails otherwise, first move fails",
       [](FileSystem& fs) {
         // The exchange and the first move both fail, so the old bundle has not left its place and
         // there is nothing to bring back. The cause is reported as it is.
         fs.exchange = [](const fs::path&, const fs::path&) { return EXDEV; };
         fs.rename = [](const fs::path&, const fs::path&) { return EXDEV; };
       },
       os_error(EXDEV)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> done = install(context_, new_package(), seam(c.change));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, c.message);
    expect_old_app_at(bundle_);
    expect_no_work_folders();
  }
}

// What `cmake --install --prefix ~/.local` or a program copied alone into ~/bin makes of the
// folder an update would replace: the installation refuses it before it creates anything.
TEST_F(InstallTest, OnlyAWholeBundleOfOursIsReplaced) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string reason;
  };
  // Each change spoils one thing in an otherwise whole bundle. An unlisted entry is reported at
  // its highest unlisted level: for bin/other-tool the reason names "bin". After the rename two
  // things are off, a listed file is missing and an unlisted one is there, and the unlisted one is
  // what is reported.
  const Case cases[] = {
      {"no record", [](const fs::path& d) { fs::remove(d / kBundleRecord); },
       fill(texts::kRecordUnreadable, {kBundleRecord, os_error(ENOENT)})},
      {"another app's record",
       [](const fs::path& d) { write_record(d, "0.1.4", "org.example.app"); },
       fill(texts::kOtherIdentifier, {kId, "org.example.app"})},
      {"the user's files beside the bundle",
       [](const fs::path& d) { write_file(d / "bin/other-tool", "#!/bin/sh\n", 0755); },
       fill(texts::kUnlistedEntry, {"bin"})},
      {"the bundle's own folder under another name",
       [](const fs::path& d) { fs::rename(d / "old-only.txt", d / "renamed.txt"); },
       fill(texts::kUnlistedEntry, {"renamed.txt"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bundle_);
    make_bundle(bundle_, kOldApp, "0.1.4");
    c.change(bundle_);
    // The sorted list of paths before the attempt, compared with the same list afterwards. Sorting
    // is needed because directory order is unspecified and could differ between the two walks.
    const std::vector<std::string> before = [&] {
      std::vector<std::string> out;
      for (const auto& e : fs::recursive_directory_iterator(bundle_)) out.push_back(e.path());
      std::sort(out.begin(), out.end());
      return out;
    }();
    int folders_made = 0;
    const FileSystem counting = seam([&folders_made](FileSystem& fs) {
      // Counts each folder the installer asks for and still makes it. Checking for leftover
      // folders alone would miss one that was made and then removed; a count of 0 shows the
      // refusal came first.
      fs.make_directory = [&folders_made, real = fs.make_directory](const fs::path& p, mode_t m) {
        ++folders_made;
        return real(p, m);
      };
    });
    Result<void> done = install(context_, new_package(), counting);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, fill(texts::kNotOurBundle, {bundle_.string(), c.reason}));
    EXPECT_EQ(folders_made, 0);
    std::vector<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(bundle_)) after.push_back(e.path());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(read_file(bundle_ / "zembu"), kOldApp.at("zembu"));
    expect_no_work_folders();
  }
  // The folder an executable lies in when it is a link to a folder: not a bundle either.
  const fs::path link = root_ / "apps" / "Linked.app";
  fs::remove_all(bundle_);
  make_bundle(bundle_, kOldApp, "0.1.4");
  // The link leads to a bundle that would be accepted under its own path, so the link itself is
  // the reason for the refusal, reported as ENOTDIR. The folder behind it must stay as it was.
  fs::create_directory_symlink(bundle_, link);
  context_.bundle = link;
  Result<void> done = install(context_, new_package());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, fill(texts::kNotOurBundle, {link.string(), os_error(ENOTDIR)}));
  expect_old_app_at(bundle_);
}

// A package that is not a whole bundle of the announced version for this computer is
// extracted, checked, and removed; the installed bundle stays.
TEST_F(InstallTest, OnlyAWholeBundleOfTheAnnouncedVersionIsInstalled) {
  struct Case {
    const char* name;
    // The member shares its name with the message function `fill`. It is reached only as c.fill,
    // so the calls in the table below still mean the function.
    std::function<void(const fs::path&)> fill;
    std::string reason;
  };
  // In contrast to the table for the installed bundle, these changes are made to the package, so
  // the refusal comes after extraction and the staging folder has to be cleaned up each time.
  const Case cases[] = {
      {"no record",
       [](const fs::path& d) {
         make_bundle(d, kNewApp);
         fs::remove(d / kBundleRecord);
       },
       fill(texts::kRecordUnreadable, {kBundleRecord, os_error(ENOENT)})},
      {"another version", [](const fs::path& d) { make_bundle(d, kNewApp, "0.1.6"); },
       fill(texts::kNewVersion, {"0.1.6", kNextVersion})},
      {"a script for a program",
       [](const fs::path& d) {
         // complete_bundle writes a program only when none is there, so the script stays in place
         // and the record lists it. What is left to refuse is that the program is not an ELF file.
         make_bundle(d, {{"zembu", "#!/bin/sh\necho new\n"}});
       },
       fill(texts::kNewProgramNotElf, {"zembu"})},
      {"no swap helper",
       [](const fs::path& d) {
         make_bundle(d, kNewApp);
         fs::remove(d / kBundleSwapHelper);
         // The record is written again after the helper is removed, so that it matches the tree
         // and the absent helper is the one thing wrong.
         write_record(d);
       },
       fill(texts::kNewProgramMissing, {kBundleSwapHelper, os_error(ENOENT)})},
      {"a file its record does not list",
       [](const fs::path& d) {
         make_bundle(d, kNewApp);
         // Written after make_bundle, hence after the record, which is what makes it unlisted.
         write_file(d / "stray.txt", "x");
       },
       fill(texts::kUnlistedEntry, {"stray.txt"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> done = install(context_, tar_package(root_ / "pkg", "Zembu.app", c.fill));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, fill(texts::kNewBundleRefused, {c.reason}));
    expect_old_app_at(bundle_);
    expect_no_work_folders();
  }
}

// The extracted tree is on the disk before the exchange; the folders the exchange changed
// are flushed after it. A tree that cannot be flushed is not put in place.
TEST_F(InstallTest, TheNewBundleReachesTheDiskBeforeTheExchange) {
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "two moves");
    fs::remove_all(bundle_);
    make_bundle(bundle_, kOldApp, "0.1.4");
    std::vector<std::string> steps;
    // Asks the kernel for the path behind an open descriptor. The answer is the folder's name at
    // that moment, so it has to be read inside the call being recorded; after the exchange the
    // same descriptor would show another name.
    auto name_of = [](int fd) {
      return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).filename().string();
    };
    // The lambdas capture by reference, so they must not outlive this round of the loop, where
    // `steps`, `name_of` and `exchange` live. Each one notes its step and then does the real work.
    const FileSystem recording = seam([&](FileSystem& fs) {
      fs.flush_tree = [&, real = fs.flush_tree](int fd) {
        // What is flushed is the whole new bundle.
        steps.push_back("flush tree " + std::string(is_staging(name_of(fd)) ? "staging" : "?"));
        // Reads the new program directly below the flushed folder, which shows that the flush
        // covers the root of the new bundle and not some folder above or inside it.
        EXPECT_EQ(read_file(fs::read_symlink("/proc/self/fd/" + std::to_string(fd)) / "zembu"),
                  kNewApp.at("zembu"));
        return real(fd);
      };
      fs.flush_folder = [&, real = fs.flush_folder](int fd) {
        steps.push_back("flush folder " + name_of(fd));
        return real(fd);
      };
      fs.exchange = [&, real = fs.exchange](const fs::path& a, const fs::path& b) {
        steps.push_back("exchange");
        return exchange ? real(a, b) : EINVAL;
      };
      fs.rename = [&, real = fs.rename](const fs::path& a, const fs::path& b) {
        steps.push_back("rename");
        return real(a, b);
      };
    });
    Result<void> done = install(context_, new_package(), recording);
    ASSERT_TRUE(done) << done.error().message;
    expect_new_app_at(bundle_);
    // The exchange is tried in both rounds, so it appears even where it answers EINVAL and two
    // renames follow. The tree is flushed before either; otherwise a power cut could leave the
    // bundle's name on files whose data had not been written. The parents come afterwards, the
    // bundle's first and then that of the work folders.
    std::vector<std::string> expected = {"flush tree staging", "exchange"};
    if (!exchange) expected.insert(expected.end(), {"rename", "rename"});
    expected.insert(expected.end(), {"flush folder apps", "flush folder tmp"});
    EXPECT_EQ(steps, expected);
  }

  // A flush that fails (the disk reports a write error): the bundle is untouched.
  const FileSystem failing = seam([](FileSystem& fs) {
    // The return type is spelled out because the lambda would otherwise return a bare Error and
    // not the Result that the member expects.
    fs.flush_tree = [](int) -> Result<void> { return Error{os_error(EIO)}; };
  });
  fs::remove_all(bundle_);
  make_bundle(bundle_, kOldApp, "0.1.4");
  Result<void> done = install(context_, new_package(), failing);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, os_error(EIO));
  expect_old_app_at(bundle_);
  expect_no_work_folders();
}

// The disk fills while the package is extracted: the installation fails with the cause,
// the staging folder goes, the bundle is untouched.
TEST_F(InstallTest, AFullDiskFailsWithItsCauseAndLeavesTheBundle) {
  const fs::path volume = root_ / "small";
  fs::create_directories(volume);
  // Room for two bundles (two programs each) and 2 MiB more.
  const std::string size = "size=" + std::to_string(4 * program().size() + (2 << 20));
  if (::mount("zembu-test", volume.c_str(), "tmpfs", 0, size.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << os_error(errno);
  }
  // Declared once the mount has succeeded, so it runs on each way out of the test, including a
  // failed ASSERT, and before TearDown deletes the root. The lazy unmount works even if something
  // on the volume is still open.
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{volume};
  const fs::path bundle = volume / "zembu";
  make_bundle(bundle, kOldApp, "0.1.4");
  context_.bundle = bundle;
  context_.tmp_dir = root_ / "tmp";  // elsewhere: the work folders go beside the bundle
  // 3 MiB of data that does not compress away, in a package much smaller than that.
  std::string noise(3 << 20, '\0');
  // A fixed seed with unsigned arithmetic, which wraps by definition, gives the same bytes in each
  // run. Noise is needed because zeros would compress to almost nothing.
  unsigned state = 12345;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
  const Bytes package = tar_package(root_ / "pkg", "Zembu.app", [&](const fs::path& d) {
    // Written before make_bundle so that the record lists it; the package is then refused for lack
    // of space and for no other reason.
    write_file(d / "data/big.bin", noise);
    make_bundle(d, kNewApp);
  });
  Result<void> done = install(context_, package);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, os_error(ENOSPC));
  EXPECT_NE(done.error().message.find("No space left on device"), std::string::npos);
  expect_old_app_at(bundle);
  EXPECT_TRUE(work_folders_in(volume).empty());
  // And the space is back: a package that fits installs.
  Result<void> again = install(context_, new_package());
  EXPECT_TRUE(again) << again.error().message;
  expect_new_app_at(bundle);
}

TEST_F(InstallTest, AMissingBundleFailsWithTheSystemError) {
  // A bundle that is not there gives the bare system error, and not the message about a folder
  // that is not a bundle of ours.
  fs::remove_all(bundle_);
  Result<void> done = install(context_, new_package());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, os_error(ENOENT));
  expect_no_work_folders();
}

// A recorder standing in for pkexec: writes its arguments and its standard input to files,
// prints `output` and ends with `status`.
fs::path pkexec_recorder(const fs::path& dir, int status, const std::string& output = "") {
  // The script first changes to its own folder, so the record files land beside it whatever the
  // working directory is. It writes one argument per line, so they can be compared as text, and
  // cat reads its input to the end, so the sender can hand over the whole package.
  const fs::path script = dir / "pkexec";
  // `output` becomes the format of the shell's printf. A caller therefore writes "\\n" for a line
  // break, and must avoid percent signs and single quotes.
  write_file(script,
             "#!/bin/sh\ncd \"$(dirname \"$0\")\"\nprintf '%s\\n' \"$@\" > pkexec.args\n"
             "cat > pkexec.stdin\nprintf '" +
                 output + "'\nexit " + std::to_string(status) + "\n",
             0755);
  return script;
}

// A copy of the build's swap helper in a new folder under /run, which root alone can change
// like every folder above it (the administrator step asks for nothing otherwise), wherever
// the build folder stands; removed at exit. Nothing without root.
std::optional<fs::path> trusted_helper() {
  struct Laid {
    fs::path folder;
    ~Laid() {
      std::error_code ec;
      if (!folder.empty()) fs::remove_all(folder, ec);
    }
  };
  // Static, so the folder is made once for the whole test process and shared by the tests that
  // need it; its destructor runs at exit. If making it fails, `folder` stays empty and the next
  // call tries again.
  static Laid laid;
  if (laid.folder.empty()) {
    std::string name = "/run/zembu-install-test-XXXXXX";
    // mkdtemp is reached only as root, so an ordinary user leaves no attempt behind. The callers
    // skip their test when nothing comes back.
    if (::geteuid() != 0 || ::mkdtemp(name.data()) == nullptr) return std::nullopt;
    laid.folder = name;
    ::chmod(name.c_str(), 0755);
    std::error_code ec;
    fs::copy_file(fs::path(ZEMBU_BINARY_DIR) / "zembu-swap", laid.folder / "zembu-swap", ec);
  }
  const fs::path helper = laid.folder / "zembu-swap";
  // Runs the installer's own check on the copy. Where /run does not satisfy it the tests are
  // skipped, as their failure would say something about the machine and not about the code.
  if (!open_trusted(helper)) return std::nullopt;
  return helper;
}

// The base64 of a minisign signature file in its layout, with `comment` as its trusted
// comment; the signature bytes themselves are zeros (only the helper verifies them).
std::string signature_with(const std::string& comment) {
  // The length macro counts the terminating NUL, so the string is made one longer than the text
  // and cut back afterwards; left in, the NUL would end up in the middle of the signature file.
  auto encode = [](const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
  };
  // In minisign's layout the first encoded line is 74 bytes: two letters for the algorithm, eight
  // for the key number and 64 for the signature. That is "ED" plus 72 zeros. The last line is the
  // 64-byte signature over the first one and the trusted comment.
  const std::string text = "untrusted comment: test\n" + encode("ED" + std::string(72, '\0')) +
                           "\ntrusted comment: " + comment + "\n" + encode(std::string(64, '\0')) +
                           "\n";
  // The finished file is encoded once more as a whole, so the signature travels as a single line
  // without breaks and can be passed as one argument.
  return encode(text);
}

TEST(SignedFile, TheFileFieldOfTheTrustedComment) {
  struct Case {
    std::string comment;
    std::optional<std::string> file;
  };
  // A readable signature without a file field is a success with no name, which is different from a
  // text that cannot be read at all. In the last case the space does not separate: the entire
  // comment is one field that starts with "version:".
  const Case cases[] = {
      {"version:0.1.5\tfile:zembu-0.1.5-linux-x86_64.tar.gz", "zembu-0.1.5-linux-x86_64.tar.gz"},
      {"timestamp:1700000000\tfile:package.tgz\thashed", "package.tgz"},
      {"version:0.1.5", std::nullopt},
      {"version:0.1.5 file:package.tgz", std::nullopt},  // fields are separated by tabs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    Result<std::optional<std::string>> named = signed_file(signature_with(c.comment));
    ASSERT_TRUE(named) << named.error().message;
    EXPECT_EQ(*named, c.file);
  }
  EXPECT_FALSE(signed_file("c2lnbmF0dXJl"));  // "signature": not a signature file
}

TEST_F(InstallTest, PermissionDeniedHandsThePackageToTheHelperThroughPkexec) {
  const std::optional<fs::path> helper = trusted_helper();
  if (!helper) GTEST_SKIP() << "needs root and a /run that only root can change";
  context_.swap_helper = *helper;
  // The trusted comment names the same file as package_name below and the same version as the
  // update, so the signature's claims agree with the package handed over.
  context_.signature = signature_with("version:0.1.5\tfile:package.tgz");
  context_.package_name = "package.tgz";
  // EACCES on the exchange is what leads to the administrator step; EINVAL would lead to the two
  // moves.
  const FileSystem denied = seam([](FileSystem& fs) {
    fs.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
  });
  struct Case {
    const char* name;
    int pkexec_status;
    std::string output;
    bool main_thread;
    std::string result;  // empty: success
  };
  const std::string kept = (root_ / "apps" / "Zembu (previous version).app").string();
  // Success needs both the word "swapped" and status 0. A failure that names an absolute path
  // tells the user where the previous app is; the others share one general message. The case
  // without a main thread stands last because it clears on_main_thread in the shared context and
  // nothing sets it again.
  const Case cases[] = {
      {"swapped", 0, "swapped\\n", true, ""},
      {"cancelled dialog", 126, "", true, std::string(texts::kPrivilegedReplaceFailed)},
      {"pkexec without polkit", 127, "", true, std::string(texts::kPrivilegedReplaceFailed)},
      {"helper refused", 1, "failed\\n", true, std::string(texts::kPrivilegedReplaceFailed)},
      {"previous app saved", 1, "failed\\n" + kept + "\\n", true,
       fill(texts::kPreviousAppLeftAt, {kept})},
      {"swapped but a failing status", 1, "swapped\\n", true,
       std::string(texts::kPrivilegedReplaceFailed)},
      {"no main thread", 0, "swapped\\n", false, std::string(texts::kPrivilegedReplaceFailed)},
  };
  const Bytes package = new_package();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder's file from the round before would otherwise look as if pkexec had been started
    // in this one.
    fs::remove(root_ / "pkexec.args");
    context_.pkexec = pkexec_recorder(root_, c.pkexec_status, c.output);
    if (!c.main_thread) context_.on_main_thread = nullptr;
    Result<void> done = install(context_, package, denied);
    EXPECT_EQ(done ? "" : done.error().message, c.result);
    expect_old_app_at(bundle_);  // the recorder replaces nothing
    expect_no_work_folders();
    // Without a way to the main thread pkexec must not be started at all, so its argument file has
    // to be absent in that case.
    ASSERT_EQ(fs::exists(root_ / "pkexec.args"), c.main_thread);
    if (c.main_thread) {
      // The order is fixed: helper, the word "install", the version, the signature. The package
      // itself goes through standard input, so the helper receives the bytes directly and need not
      // open a file the user could still change.
      EXPECT_EQ(read_file(root_ / "pkexec.args"),
                helper->string() + "\ninstall\n" + kNextVersion + "\n" + context_.signature + "\n");
      const std::string input = read_file(root_ / "pkexec.stdin");
      // Compared inside EXPECT_TRUE so that a mismatch does not print the binary package into the
      // test log.
      EXPECT_TRUE(input == std::string(package.begin(), package.end()));
    }
  }
}

TEST_F(InstallTest, AHelperOthersCouldChangeIsNeverRunAsRoot) {
  // The test folder is in the world-writable temporary folder.
  const fs::path helper = root_ / "apps" / "Zembu.app" / "zembu-swap";
  write_file(helper, "#!/bin/sh\n", 0755);
  context_.swap_helper = helper;
  context_.pkexec = pkexec_recorder(root_, 0, "swapped\\n");
  const FileSystem denied = seam(
      [](FileSystem& fs) { fs.exchange = [](const fs::path&, const fs::path&) { return EPERM; }; });
  Result<void> done = install(context_, new_package(), denied);
  ASSERT_FALSE(done);
  // Only the beginning and the end of the message are compared. The path between them is left
  // open, as this test does not settle which part of the helper's path is named.
  EXPECT_TRUE(done.error().message.starts_with("Failed to move the new app into place: /"));
  EXPECT_TRUE(
      done.error().message.ends_with("must belong to root and be writable by no one else "
                                     "to be run with administrator rights"));
  EXPECT_FALSE(fs::exists(root_ / "pkexec.args"));
  expect_old_app_at(bundle_);
  expect_no_work_folders();
}

TEST_F(InstallTest, AMainThreadThatCannotRunTheStepFailsIt) {
  const std::optional<fs::path> helper = trusted_helper();
  if (!helper) GTEST_SKIP() << "needs root and a /run that only root can change";
  context_.swap_helper = *helper;
  context_.signature = signature_with("version:0.1.5\tfile:package.tgz");
  context_.package_name = "package.tgz";
  context_.pkexec = pkexec_recorder(root_, 0, "swapped\\n");
  // Answers without running the job. The user gets the general message and not this text, and the
  // missing argument file shows that pkexec was not started some other way.
  context_.on_main_thread = [](const std::function<Result<void>()>&) -> Result<void> {
    return Error{"the event loop is gone"};
  };
  const FileSystem denied = seam(
      [](FileSystem& fs) { fs.exchange = [](const fs::path&, const fs::path&) { return EPERM; }; });
  Result<void> done = install(context_, new_package(), denied);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, texts::kPrivilegedReplaceFailed);
  EXPECT_FALSE(fs::exists(root_ / "pkexec.args"));
  expect_old_app_at(bundle_);
}

TEST(ReadReport, OnlySwappedWithStatusZeroSucceeds) {
  const std::string failed(texts::kPrivilegedReplaceFailed);
  const struct {
    const char* output;
    bool zero;
    std::string result;
  } cases[] = {
      {"swapped\n", true, ""},
      {"swapped", true, ""},
      {"swapped\n", false, failed},
      {"failed\n", false, failed},
      {"failed\n/opt/Zembu (previous version)\n", false,
       fill(texts::kPreviousAppLeftAt, {"/opt/Zembu (previous version)"})},
      {"failed\nrelative\n", false, failed},
      {"", true, failed},
      {"swapped\nswapped\n", true, failed},
      {"Swapped\n", true, failed},
  };
  for (const auto& c : cases) {
    Result<void> read = read_report(c.output, c.zero);
    EXPECT_EQ(read ? "" : read.error().message, c.result) << c.output;
  }
}

// A bundle on a read-only file system (a tmpfs remounted read-only): the folders are to be
// made beside it and cannot be.
TEST_F(InstallTest, AReadOnlyFileSystemFailsWithItsError) {
  const fs::path volume = root_ / "volume";
  fs::create_directories(volume);
  // Two programs for the bundle plus 4 MiB to spare, so that space cannot be the reason for the
  // failure.
  const std::string size = "size=" + std::to_string(2 * program().size() + (4 << 20));
  if (::mount("zembu-test", volume.c_str(), "tmpfs", 0, size.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount here: " << os_error(errno);
  }
  make_bundle(volume / "Zembu.app", kOldApp);
  // The remount has to come after the bundle is written. The temporary folder is on another file
  // system, so the bundle's parent is the one usable location, and making a folder there gives
  // EROFS.
  ASSERT_EQ(::mount(nullptr, volume.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  context_.bundle = volume / "Zembu.app";
  Result<void> done = install(context_, new_package());
  EXPECT_FALSE(done);
  // Not an ASSERT: leaving early would skip the unmount at the end of the test. The check guards
  // error(), which is read only for a failed result.
  if (!done) {
    EXPECT_EQ(done.error().message, os_error(EROFS));
  }
  expect_old_app_at(volume / "Zembu.app");
  ::umount(volume.c_str());
}

TEST_F(InstallTest, UnsafeEntriesAreRefusedBeforeAnythingIsReplaced) {
  // These packages hold no record, so they could not pass the check of the whole bundle. That the
  // message names the entry shows extraction stops at the entry itself, before that check.
  const RawEntry top = node_entry("Zembu.app", AE_IFDIR);
  const RawEntry app = file_entry("Zembu.app/zembu", "new", 0755);
  struct Case {
    const char* name;
    std::vector<RawEntry> entries;
    std::string message;
  };
  // Link targets are followed step by step. "../../outside" from Zembu.app/lib climbs to Zembu.app
  // and then out of it. "root/sub/../.." in lib reads as lib on paper, but root leads to
  // Zembu.app, so the second ".." ends above it; hence a ".." may not pass through a link,
  // whichever of the two entries comes first. The target "../../x" stays inside from a/b, yet from
  // Zembu.app/l it leaves the folder.
  const Case cases[] = {
      {"traversal",
       {top, app, file_entry("Zembu.app/../evil")},
       fill(texts::kEntryOutsideFolder, {"Zembu.app/../evil"})},
      {"traversal deeper",
       {top, app, file_entry("Zembu.app/data/../../evil")},
       fill(texts::kEntryOutsideFolder, {"Zembu.app/data/../../evil"})},
      {"absolute", {top, file_entry("/tmp/evil")}, fill(texts::kEntryOutsideFolder, {"/tmp/evil"})},
      {"escaping symlink",
       {top, app, symlink_entry("Zembu.app/lib/l", "../../outside")},
       fill(texts::kLinkOutsideFolder, {"Zembu.app/lib/l"})},
      {"absolute symlink",
       {top, app, symlink_entry("Zembu.app/l", "/etc/passwd")},
       fill(texts::kLinkOutsideFolder, {"Zembu.app/l"})},
      {"escaping hard link",
       {top, app, hardlink_entry("Zembu.app/h", "Zembu.app/../../etc/passwd")},
       fill(texts::kLinkOutsideFolder, {"Zembu.app/h"})},
      {"absolute hard link",
       {top, app, hardlink_entry("Zembu.app/h", "/etc/passwd")},
       fill(texts::kLinkOutsideFolder, {"Zembu.app/h"})},
      {"fifo",
       {top, app, node_entry("Zembu.app/fifo", AE_IFIFO, 0644)},
       fill(texts::kUnsupportedEntry, {"Zembu.app/fifo"})},
      {"character device",
       {top, app, node_entry("Zembu.app/null", AE_IFCHR, 0666)},
       fill(texts::kUnsupportedEntry, {"Zembu.app/null"})},
      {"block device",
       {top, app, node_entry("Zembu.app/disk", AE_IFBLK, 0666)},
       fill(texts::kUnsupportedEntry, {"Zembu.app/disk"})},
      // tar has no type for sockets: the reader never yields one.
      // A link inside the folder, then a file written through it to the folder's parent.
      {"write through a link",
       {top, app, symlink_entry("Zembu.app/up", "."), file_entry("Zembu.app/up/x")},
       os_error(ENOTDIR)},
      // The top-level entry is the bundle's folder; anything else there is no bundle.
      {"a file at the top",
       {file_entry("zembu", "new", 0755)},
       fill(texts::kTopEntryNotFolder, {"zembu"})},
      {"a file at the top after the folder",
       {top, app, file_entry("notes.txt")},
       fill(texts::kTopEntryNotFolder, {"notes.txt"})},
      {"a link at the top",
       {symlink_entry("Zembu.app", "/opt/other")},
       fill(texts::kTopEntryNotFolder, {"Zembu.app"})},
      {"a hard link at the top",
       {top, app, hardlink_entry("copy", "Zembu.app/zembu")},
       fill(texts::kTopEntryNotFolder, {"copy"})},
      // "up" leads to the staging folder itself: "up/.." is the folder above it, which after
      // the exchange is the folder that holds the bundle.
      {"'..' through a link made earlier",
       {top, app, symlink_entry("Zembu.app/up", "."), symlink_entry("Zembu.app/out", "up/..")},
       fill(texts::kLinkThroughLink, {"Zembu.app/out"})},
      {"'..' through a deeper link",
       {top, app, node_entry("Zembu.app/lib", AE_IFDIR), symlink_entry("Zembu.app/lib/root", ".."),
        symlink_entry("Zembu.app/lib/out", "root/sub/../..")},
       fill(texts::kLinkThroughLink, {"Zembu.app/lib/out"})},
      {"a link made later where a '..' passed",
       {top, app, symlink_entry("Zembu.app/out", "up/.."), symlink_entry("Zembu.app/up", ".")},
       fill(texts::kLinkThroughLink, {"Zembu.app/up"})},
      // A hard link to a link is a link too, read from where it is put.
      {"a hard link that moves a link up",
       {top, app, node_entry("Zembu.app/a", AE_IFDIR), node_entry("Zembu.app/a/b", AE_IFDIR),
        symlink_entry("Zembu.app/a/b/l", "../../x"),
        hardlink_entry("Zembu.app/l", "Zembu.app/a/b/l")},
       fill(texts::kLinkOutsideFolder, {"Zembu.app/l"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // raw_package is used here because GNU tar strips or refuses several of these names when it
    // creates an archive.
    Result<void> done = install(context_, raw_package(c.entries));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, c.message);
    expect_old_app_at(bundle_);
    expect_no_work_folders();
    EXPECT_FALSE(fs::exists(root_ / "evil"));
    EXPECT_FALSE(fs::exists(root_ / "apps" / "evil"));
  }
}

TEST_F(InstallTest, AnUnreadablePackageFailsWithTheReadersText) {
  const Bytes garbage = {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'r'};
  Result<void> done = install(context_, garbage);
  ASSERT_FALSE(done);
  // The text comes from the archive reader, so only its presence is checked and not its wording.
  EXPECT_FALSE(done.error().message.empty());
  expect_old_app_at(bundle_);
  expect_no_work_folders();

  Bytes truncated = new_package();
  // Half of a valid package: the beginning reads well and the failure comes in the middle, when
  // part of the tree may already be in the staging folder. That part must be gone afterwards.
  truncated.resize(truncated.size() / 2);
  done = install(context_, truncated);
  ASSERT_FALSE(done);
  expect_old_app_at(bundle_);
  expect_no_work_folders();
}

// Set-uid, set-gid and sticky bits are dropped, and so is write permission for the group and
// others: nobody else may change the programs the user runs.
TEST_F(InstallTest, PermissionBitsAreKeptSpecialAndOthersWriteBitsDropped) {
  const Bytes package = tar_package(root_ / "pkg", "Zembu.app", [](const fs::path& dir) {
    // The rule takes off the special bits and the write bits of group and others. So 04755 becomes
    // 0755, 02750 becomes 0750, 0666 becomes 0644, 0775 becomes 0755, 01777 becomes 0755 and 02770
    // becomes 0750, while 0600 and 0444 stay.
    write_file(dir / "zembu", program("app"), 04755);
    write_file(dir / "helper", "helper", 02750);
    write_file(dir / "private.txt", "p", 0600);
    write_file(dir / "readonly.txt", "r", 0444);
    write_file(dir / "everyones.txt", "e", 0666);
    write_file(dir / "group-tool", "g", 0775);
    fs::create_directories(dir / "shared");
    // Set by chmod because the modes of newly made folders are cut by the umask, which would hide
    // the bits under test.
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
    fs::create_directories(dir / "team");
    ASSERT_EQ(::chmod((dir / "team").c_str(), 02770), 0);
    fs::create_directories(dir / "locked/inner");
    write_file(dir / "locked/inner/f", "f", 0644);
    complete_bundle(dir);
    // Locked after its content is written. An ordinary user cannot create entries in a 0550
    // folder, and tar lists the folder ahead of what it holds, so inner/f can arrive only if the
    // installer sets a folder's final mode after filling it.
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0550), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  });
  Result<void> done = install(context_, package);
  ASSERT_TRUE(done) << done.error().message;
  // The package gives its top folder 0700, but the installed bundle gets 0755: the mode of the top
  // folder is not taken from the package.
  EXPECT_EQ(mode_of(bundle_), 0755);
  EXPECT_EQ(mode_of(bundle_ / "zembu"), 0755);
  EXPECT_EQ(mode_of(bundle_ / "helper"), 0750);
  EXPECT_EQ(mode_of(bundle_ / "private.txt"), 0600);
  EXPECT_EQ(mode_of(bundle_ / "readonly.txt"), 0444);
  EXPECT_EQ(mode_of(bundle_ / "everyones.txt"), 0644);
  EXPECT_EQ(mode_of(bundle_ / "group-tool"), 0755);
  EXPECT_EQ(mode_of(bundle_ / "shared"), 0755);
  EXPECT_EQ(mode_of(bundle_ / "team"), 0750);
  EXPECT_EQ(mode_of(bundle_ / "locked"), 0550);
  EXPECT_EQ(read_file(bundle_ / "locked/inner/f"), "f");
  struct stat st;
  ASSERT_EQ(::stat((bundle_ / "zembu").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  expect_no_work_folders();
  ::chmod((bundle_ / "locked").c_str(), 0755);
}

TEST_F(InstallTest, LinksInsideTheTreeAreUnpacked) {
  const Bytes package = tar_package(root_ / "pkg", "Zembu.app", [](const fs::path& dir) {
    write_file(dir / "lib/libzembu.so.1.2", "library");
    fs::create_symlink("libzembu.so.1.2", dir / "lib/libzembu.so.1");
    fs::create_directories(dir / "bin");
    // The target is read from bin: "../lib" goes up to the bundle's folder and down to lib, so it
    // stays inside. Its ".." passes a real folder and no link, which sets it apart from the
    // refused cases.
    fs::create_directory_symlink("../lib", dir / "bin/lib");
    fs::create_directory_symlink(".", dir / "self");
    // Makes two names for one file. The installer has to link them again; two separate copies
    // would have the same content but fail the checks on identity and on the link count of 2.
    fs::create_hard_link(dir / "lib/libzembu.so.1.2", dir / "bin/copy.so");
    complete_bundle(dir);
  });
  Result<void> done = install(context_, package);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(fs::read_symlink(bundle_ / "lib/libzembu.so.1"), "libzembu.so.1.2");
  EXPECT_EQ(read_file(bundle_ / "lib/libzembu.so.1"), "library");
  EXPECT_EQ(read_file(bundle_ / "bin/lib/libzembu.so.1.2"), "library");
  EXPECT_EQ(fs::read_symlink(bundle_ / "self"), ".");
  EXPECT_TRUE(fs::equivalent(bundle_ / "bin/copy.so", bundle_ / "lib/libzembu.so.1.2"));
  EXPECT_EQ(fs::hard_link_count(bundle_ / "bin/copy.so"), 2u);
}

TEST_F(InstallTest, LargeAndSparseFilesArriveWhole) {
  std::string big(3 * (1 << 20) + 12345, '\0');
  // The bytes depend on their position, so a block that is lost, repeated or shifted shows up in
  // the comparison. The odd 12345 bytes at the end make the last block a partial one.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  const Bytes package = tar_package(root_ / "pkg", "Zembu.app", [&](const fs::path& dir) {
    write_file(dir / "big.bin", big);
    // Makes a hole of 5 MiB and then appends four bytes, so the expected size is 5 * 1048576 + 4.
    // The text at the end shows that what follows the hole lands at the right offset.
    ASSERT_EQ(std::system(("truncate -s 5M '" + (dir / "sparse.bin").string() +
                           "' && printf tail >> '" + (dir / "sparse.bin").string() + "'")
                              .c_str()),
              0);
    complete_bundle(dir);
  });
  Result<void> done = install(context_, package);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(read_file(bundle_ / "big.bin"), big);
  const std::string sparse = read_file(bundle_ / "sparse.bin");
  EXPECT_EQ(sparse.size(), 5u * (1 << 20) + 4);
  EXPECT_EQ(sparse.substr(sparse.size() - 4), "tail");
}

TEST(WorkFolderName, PrefixAndSixLettersOrDigits) {
  // The end must be exactly six letters or digits: "abc" is too short, "abc1234" too long and
  // "abc-12" has a dash. The prefix must be a known one with its leading dot. Removal of leftovers
  // goes by this name, so a looser rule would put the user's own folders at risk.
  const std::pair<const char*, bool> cases[] = {
      {".zembu-update-abc123", true},   {".zembu-current-A1b2C3", true},
      {".zembu-check-Ab12Cd", true},    {".zembu-update-abc", false},
      {".zembu-update-abc1234", false}, {".zembu-update-abc-12", false},
      {".zembu-other-abc123", false},   {"zembu-update-abc123", false},
      {".zembu-update-", false},
  };
  for (const auto& [name, ours] : cases) EXPECT_EQ(is_work_folder_name(name), ours) << name;
}

TEST_F(InstallTest, WorkFoldersAreNewAndRandom) {
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    Result<fs::path> made = make_work_folder(system_file_system(), root_ / "tmp", kStagingPrefix);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(is_work_folder_name(made->filename().string()));
    // 0700 keeps other users out of the folder while the new app is being laid out in it.
    EXPECT_EQ(mode_of(*made), 0700);
    names.insert(made->filename().string());
  }
  EXPECT_EQ(names.size(), 50u);
  // A taken name is drawn again.
  int calls = 0;
  const FileSystem taken_once = seam([&calls](FileSystem& fs) {
    fs.make_directory = [&calls, real = fs.make_directory](const fs::path& p, mode_t m) {
      // Plays a name that is already taken on the first call and does the real work from the
      // second on, so exactly two calls mean one new draw. An existing folder must not be reused,
      // since someone else may have put it there.
      return ++calls == 1 ? EEXIST : real(p, m);
    };
  });
  EXPECT_TRUE(make_work_folder(taken_once, root_ / "tmp", kBackupPrefix));
  EXPECT_EQ(calls, 2);
}

TEST_F(InstallTest, RemoveLeftoversTakesOnlyOldFoldersOfOurs) {
  const fs::path tmp = root_ / "tmp";
  // Sets the modification time back by `seconds`. Without following links, so that a link is aged
  // itself and not the folder it leads to.
  auto age = [](const fs::path& p, int seconds) {
    const timespec then{std::time(nullptr) - seconds, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  const int kOld = 2 * 3600;
  auto old_dir = [&](const std::string& name) {
    fs::create_directories(tmp / name / "inner");
    write_file(tmp / name / "inner" / "f", "x");
    // Aged last, because creating "inner" updates the folder's own modification time.
    age(tmp / name, kOld);
  };
  old_dir(".zembu-update-abc123");
  old_dir(".zembu-current-XYZ789");
  old_dir(".zembu-update-RO0000");
  ::chmod((tmp / ".zembu-update-RO0000" / "inner").c_str(), 0500);     // still removable
  old_dir(".zembu-update-abc");                                        // too short
  old_dir(".zembu-update-abc1234");                                    // too long
  old_dir("zembu-update-abc123");                                      // no dot
  // It has no mark naming the bundle it belongs to, so nothing shows that the app exists anywhere
  // else, and it must stay whatever its age.
  make_bundle(tmp / ".zembu-current-Bk0001" / kBackupEntry, kOldApp);  // the only copy
  age(tmp / ".zembu-current-Bk0001", kOld);
  fs::create_directories(tmp / ".zembu-update-young1");  // young
  write_file(tmp / ".zembu-update-file01", "a file");
  age(tmp / ".zembu-update-file01", kOld);
  old_dir("elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / ".zembu-update-link01");
  age(tmp / ".zembu-update-link01", kOld);
  old_dir(".zembu-update-nobody");
  ASSERT_EQ(::lchown((tmp / ".zembu-update-nobody").c_str(), 65534, 65534), 0);
  const bool other_owner = ::geteuid() == 0;  // only root can give a folder away
  age(tmp / ".zembu-update-nobody", kOld);

  // The second location does not exist. It has to be passed over without stopping the work in the
  // first.
  const fs::path locations[] = {tmp, root_ / "missing"};
  // The limit is one hour and the old folders are two hours old, so what stays behind does so for
  // its name, kind, content or owner, apart from the one marked young.
  remove_leftovers(locations, std::chrono::hours(1));

  for (const char* gone :
       {".zembu-update-abc123", ".zembu-current-XYZ789", ".zembu-update-RO0000"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / gone))) << gone;
  }
  for (const char* kept : {".zembu-update-abc", ".zembu-update-abc1234", "zembu-update-abc123",
                           ".zembu-current-Bk0001", ".zembu-update-young1", ".zembu-update-file01",
                           ".zembu-update-link01", "elsewhere/inner/f"}) {
    // symlink_status sees the link itself, and elsewhere/inner/f shows that the removal did not go
    // through the link into the folder behind it.
    EXPECT_TRUE(fs::exists(fs::symlink_status(tmp / kept))) << kept;
  }
  if (other_owner) {
    EXPECT_TRUE(fs::exists(tmp / ".zembu-update-nobody"));
  }

  // Age zero: the young one goes too.
  remove_leftovers(locations, std::chrono::seconds(0));
  EXPECT_FALSE(fs::exists(tmp / ".zembu-update-young1"));
  EXPECT_TRUE(fs::exists(tmp / ".zembu-current-Bk0001" / kBackupEntry / "zembu"));
}

TEST_F(InstallTest, ABackupOfAnAppIsRemovedOnlyOnceItsBundleIsWholeInPlace) {
  // A process killed after the new bundle was put in place, before the previous one was
  // deleted, leaves a backup folder holding an older copy: removed. One that names a bundle
  // that is missing, or not a whole bundle of ours, may hold the only copy: kept.
  const fs::path tmp = root_ / "tmp";
  struct Case {
    const char* name;
    std::optional<fs::path> names;  // what its mark names; none: no mark
    bool removed;
  };
  // The home folder exists but holds no record, so it is no bundle: being present is not enough,
  // the named folder must be whole and carry our identifier. Without a mark nothing can be looked
  // up, and the backup stays.
  const Case cases[] = {
      {".zembu-current-InPlc1", bundle_, true},
      {".zembu-current-Missng", root_ / "apps" / "Gone.app", false},
      {".zembu-current-NotOur", root_ / "home", false},
      {".zembu-current-NoMark", std::nullopt, false},
  };
  for (const Case& c : cases) {
    make_bundle(tmp / c.name / kBackupEntry, kOldApp);
    if (c.names) {
      ASSERT_TRUE(mark_backup(tmp / c.name, *c.names));
    }
  }
  const fs::path locations[] = {tmp};
  // An age of zero rules out that a backup is kept for being young. The identifier is what the
  // bundle named by each mark is checked against.
  remove_leftovers(locations, std::chrono::seconds(0), kId);
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(tmp / c.name / kBackupEntry / "zembu"), !c.removed) << c.name;
  }
}

TEST(WorkCandidates, TheTemporaryFolderThenTheBundlesParent) {
  InstallContext context;
  context.bundle = "/opt/zembu/";
  context.tmp_dir = "/var/tmp";
  // The trailing slash must not count as a level: the parent of "/opt/zembu/" is "/opt". The
  // temporary folder comes first, and when it is empty it is left out and not listed as an empty
  // path.
  EXPECT_EQ(work_candidates(context), (std::vector<fs::path>{"/var/tmp", "/opt"}));
  context.tmp_dir.clear();
  context.bundle = "/home/u/.local/opt/zembu";
  EXPECT_EQ(work_candidates(context), (std::vector<fs::path>{"/home/u/.local/opt"}));
}

}  // namespace
}  // namespace zembu::update

TEST(MissingLibrary, NamesWhatTheLoaderCouldNotFind) {
  struct Case {
    const char* loader_output;
    std::optional<std::string> missing;
  };
  // Three forms are read: the error of a program that failed to start, a list line ending in "=>
  // not found", and a library that is present but lacks a symbol version, reported as the library
  // with that version. Libraries that were found, and empty output, give no name.
  const Case cases[] = {
      {"/s/zembu: error while loading shared libraries: libfoo.so.7: cannot open shared object "
       "file: No such file or directory\n",
       "libfoo.so.7"},
      {"\tlinux-vdso.so.1 (0x00007f)\n\tlibbar.so.2 => not found\n"
       "\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x00007f)\n",
       "libbar.so.2"},
      {"\t/s/zembu: /lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.99' not found (required "
       "by /s/zembu)\n",
       "/lib/x86_64-linux-gnu/libc.so.6 version GLIBC_2.99"},
      {"\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x00007f)\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loader_output);
    EXPECT_EQ(zembu::update::missing_library(c.loader_output), c.missing);
  }
}

namespace zembu::update {
namespace {

// A check folder left by a kill goes at the next update, once it is older than the check
// could take, long before the other work folders' day; a fresh one (a check under way) stays.
TEST(CheckFolderLeftovers, GoAtTheNextUpdateOnceNoCheckCanStillUseThem) {
  // Uses a folder of its own, since nothing here needs an installed bundle.
  std::string pattern = (fs::temp_directory_path() / "zembu-check-leftovers-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path tmp = pattern;
  const struct {
    const char* name;
    int age_seconds;
    bool removed;
  } cases[] = {
      {".zembu-check-Kill01", 20 * 60, true},
      {".zembu-check-Busy01", 5, false},
      {".zembu-update-Kill02", 20 * 60, false},  // the day's limit holds for the others
  };
  for (const auto& c : cases) {
    write_file(tmp / c.name / "zembu", "x");
    // Set after the file is written, because creating an entry in the folder would bring its
    // modification time back to now.
    const struct timespec times[2] = {{std::time(nullptr) - c.age_seconds, 0},
                                      {std::time(nullptr) - c.age_seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / c.name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  const fs::path locations[] = {tmp};
  // One limit of 24 hours is passed for all, yet the check folder goes at 20 minutes while the
  // update folder of the same age stays. The shorter limit for check folders is applied inside,
  // and 5 seconds is still below it.
  remove_leftovers(locations, std::chrono::hours(24));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), !c.removed) << c.name;
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace zembu::update
