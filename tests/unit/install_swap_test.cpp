// The installer's swap: the new bundle put in place of the installed one (by an exchange, or
// two moves where there is none), what a failed move leaves and how the previous app is
// saved, the checks of the installed bundle before anything changes, the flushes around the
// exchange, and the work folders and the leftovers of a killed installation.
#include "install_fixture.h"

namespace zembu::update {
namespace {

using namespace install_fixture;
namespace fs = std::filesystem;

TEST_F(InstallTest, SwapsInTheNewAppWhateverTheTopFolderIsNamed) {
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
  context_.tmp_dir = root_ / "missing";
  Result<void> done = install(context_, new_package());
  ASSERT_TRUE(done) << done.error().message;
  expect_new_app_at(bundle_);
  expect_no_work_folders();
}

TEST_F(InstallTest, ABundlePathWithATrailingSlashIsTheFolderItself) {
  context_.bundle = bundle_.string() + "/";
  Result<void> done = install(context_, new_package());
  ASSERT_TRUE(done) << done.error().message;
  expect_new_app_at(bundle_);
  expect_no_work_folders();
}

TEST_F(InstallTest, WithoutExchangeTheBundleIsReplacedByTwoMoves) {
  const FileSystem fs = failing_renames([](const fs::path&, const fs::path&) { return 0; });
  Result<void> done = install(context_, new_package(), fs);
  ASSERT_TRUE(done) << done.error().message;
  expect_new_app_at(bundle_);
  expect_no_work_folders();
}

TEST_F(InstallTest, AFailedSecondMoveBringsThePreviousAppBack) {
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
    if (c.parent_taken) write_file(root_ / "apps" / "Zembu (previous version).app", "x");
    if (c.home_taken) write_file(root_ / "home" / "Zembu (previous version).app", "x");
    context_.home = c.home_known ? std::optional(root_ / "home") : std::nullopt;
    const fs::path bundle = bundle_;
    const FileSystem fs = failing_renames([bundle](const fs::path& from, const fs::path& to) {
      return is_staging(from) || (to == bundle && from.filename() == kBackupEntry) ? EIO : 0;
    });

    Result<void> done = install(context_, new_package(), fs);
    ASSERT_FALSE(done);
    EXPECT_FALSE(fs::exists(bundle_));
    fs::path left_at;
    if (*c.left_at != '\0') {
      left_at = root_ / c.left_at;
      expect_no_work_folders();
    } else {
      std::vector<std::string> left = work_folders_in(root_ / "tmp");
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(left[0].starts_with(kBackupPrefix));
      left_at = root_ / "tmp" / left[0] / kBackupEntry;
      remove_tree(root_ / "tmp" / left[0]);
    }
    EXPECT_EQ(done.error().message, fill(texts::kPreviousAppLeftAt, {left_at.string()}));
    if (*c.left_at != '\0') expect_old_app_at(left_at);
  }
}

TEST(KeptBackupName, KeepsTheExtension) {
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
  const Case cases[] = {
      {"bundle unreadable",
       [](FileSystem& fs) { fs.lstat = [](const fs::path&, struct stat&) { return EACCES; }; },
       os_error(EACCES)},
      {"no location on the bundle's file system",
       [](FileSystem& fs) {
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
    const std::vector<std::string> before = [&] {
      std::vector<std::string> out;
      for (const auto& e : fs::recursive_directory_iterator(bundle_)) out.push_back(e.path());
      std::sort(out.begin(), out.end());
      return out;
    }();
    int folders_made = 0;
    const FileSystem counting = seam([&folders_made](FileSystem& fs) {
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
  fs::create_directory_symlink(bundle_, link);
  context_.bundle = link;
  Result<void> done = install(context_, new_package());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, fill(texts::kNotOurBundle, {link.string(), os_error(ENOTDIR)}));
  expect_old_app_at(bundle_);
}

// The extracted tree is on the disk before the exchange; the folders the exchange changed
// are flushed after it. A tree that cannot be flushed is not put in place.
TEST_F(InstallTest, TheNewBundleReachesTheDiskBeforeTheExchange) {
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "two moves");
    fs::remove_all(bundle_);
    make_bundle(bundle_, kOldApp, "0.1.4");
    std::vector<std::string> steps;
    auto name_of = [](int fd) {
      return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).filename().string();
    };
    const FileSystem recording = seam([&](FileSystem& fs) {
      fs.flush_tree = [&, real = fs.flush_tree](int fd) {
        // What is flushed is the whole new bundle.
        steps.push_back("flush tree " + std::string(is_staging(name_of(fd)) ? "staging" : "?"));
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
    std::vector<std::string> expected = {"flush tree staging", "exchange"};
    if (!exchange) expected.insert(expected.end(), {"rename", "rename"});
    expected.insert(expected.end(), {"flush folder apps", "flush folder tmp"});
    EXPECT_EQ(steps, expected);
  }

  // A flush that fails (the disk reports a write error): the bundle is untouched.
  const FileSystem failing = seam([](FileSystem& fs) {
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

TEST_F(InstallTest, AMissingBundleFailsWithTheSystemError) {
  fs::remove_all(bundle_);
  Result<void> done = install(context_, new_package());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, os_error(ENOENT));
  expect_no_work_folders();
}

// A bundle on a read-only file system (a tmpfs remounted read-only): the folders are to be
// made beside it and cannot be.
TEST_F(InstallTest, AReadOnlyFileSystemFailsWithItsError) {
  const fs::path volume = root_ / "volume";
  fs::create_directories(volume);
  const std::string size = "size=" + std::to_string(2 * program().size() + (4 << 20));
  if (::mount("zembu-test", volume.c_str(), "tmpfs", 0, size.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount here: " << os_error(errno);
  }
  make_bundle(volume / "Zembu.app", kOldApp);
  ASSERT_EQ(::mount(nullptr, volume.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  context_.bundle = volume / "Zembu.app";
  Result<void> done = install(context_, new_package());
  EXPECT_FALSE(done);
  if (!done) {
    EXPECT_EQ(done.error().message, os_error(EROFS));
  }
  expect_old_app_at(volume / "Zembu.app");
  ::umount(volume.c_str());
}

TEST(WorkFolderName, PrefixAndSixLettersOrDigits) {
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
    EXPECT_EQ(mode_of(*made), 0700);
    names.insert(made->filename().string());
  }
  EXPECT_EQ(names.size(), 50u);
  // A taken name is drawn again.
  int calls = 0;
  const FileSystem taken_once = seam([&calls](FileSystem& fs) {
    fs.make_directory = [&calls, real = fs.make_directory](const fs::path& p, mode_t m) {
      return ++calls == 1 ? EEXIST : real(p, m);
    };
  });
  EXPECT_TRUE(make_work_folder(taken_once, root_ / "tmp", kBackupPrefix));
  EXPECT_EQ(calls, 2);
}

TEST_F(InstallTest, RemoveLeftoversTakesOnlyOldFoldersOfOurs) {
  const fs::path tmp = root_ / "tmp";
  auto age = [](const fs::path& p, int seconds) {
    const timespec then{std::time(nullptr) - seconds, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  const int kOld = 2 * 3600;
  auto old_dir = [&](const std::string& name) {
    fs::create_directories(tmp / name / "inner");
    write_file(tmp / name / "inner" / "f", "x");
    age(tmp / name, kOld);
  };
  old_dir(".zembu-update-abc123");
  old_dir(".zembu-current-XYZ789");
  old_dir(".zembu-update-RO0000");
  ::chmod((tmp / ".zembu-update-RO0000" / "inner").c_str(), 0500);     // still removable
  old_dir(".zembu-update-abc");                                        // too short
  old_dir(".zembu-update-abc1234");                                    // too long
  old_dir("zembu-update-abc123");                                      // no dot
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

  const fs::path locations[] = {tmp, root_ / "missing"};
  remove_leftovers(locations, std::chrono::hours(1));

  for (const char* gone :
       {".zembu-update-abc123", ".zembu-current-XYZ789", ".zembu-update-RO0000"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / gone))) << gone;
  }
  for (const char* kept : {".zembu-update-abc", ".zembu-update-abc1234", "zembu-update-abc123",
                           ".zembu-current-Bk0001", ".zembu-update-young1", ".zembu-update-file01",
                           ".zembu-update-link01", "elsewhere/inner/f"}) {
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
  remove_leftovers(locations, std::chrono::seconds(0), kId);
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(tmp / c.name / kBackupEntry / "zembu"), !c.removed) << c.name;
  }
}

TEST(WorkCandidates, TheTemporaryFolderThenTheBundlesParent) {
  InstallContext context;
  context.bundle = "/opt/zembu/";
  context.tmp_dir = "/var/tmp";
  EXPECT_EQ(work_candidates(context), (std::vector<fs::path>{"/var/tmp", "/opt"}));
  context.tmp_dir.clear();
  context.bundle = "/home/u/.local/opt/zembu";
  EXPECT_EQ(work_candidates(context), (std::vector<fs::path>{"/home/u/.local/opt"}));
}

// A check folder left by a kill goes at the next update, once it is older than the check
// could take, long before the other work folders' day; a fresh one (a check under way) stays.
TEST(CheckFolderLeftovers, GoAtTheNextUpdateOnceNoCheckCanStillUseThem) {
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
    const struct timespec times[2] = {{std::time(nullptr) - c.age_seconds, 0},
                                      {std::time(nullptr) - c.age_seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / c.name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  const fs::path locations[] = {tmp};
  remove_leftovers(locations, std::chrono::hours(24));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), !c.removed) << c.name;
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace zembu::update
