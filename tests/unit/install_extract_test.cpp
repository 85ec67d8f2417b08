// The installer's extraction: the package unpacked into a staging folder and checked (a
// whole bundle of the announced version for this computer, no entry outside its folder, no
// special permission bits), on a disk that may fill.
#include "install_fixture.h"

namespace zembu::update {
namespace {

using namespace install_fixture;
namespace fs = std::filesystem;

// A package that is not a whole bundle of the announced version for this computer is
// extracted, checked, and removed; the installed bundle stays.
TEST_F(InstallTest, OnlyAWholeBundleOfTheAnnouncedVersionIsInstalled) {
  // The test's fill lays out the bundle folder that tar then packs. The reason is just the inner
  // part of the expected message, which the loop wraps in kNewBundleRefused.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> fill;
    std::string reason;
  };
  const Case cases[] = {
      {"no record",
       [](const fs::path& d) {
         // The record is written first and then deleted, so the tree is whole but for the record.
         make_bundle(d, kNewApp);
         fs::remove(d / kBundleRecord);
       },
       fill(texts::kRecordUnreadable, {kBundleRecord, os_error(ENOENT)})},
      {"another version", [](const fs::path& d) { make_bundle(d, kNewApp, "0.1.6"); },
       fill(texts::kNewVersion, {"0.1.6", kNextVersion})},
      {"a script for a program",
       [](const fs::path& d) {
         // complete_bundle adds a program only where none exists, so the script stays as "zembu",
         // and the helper, the version and the record are all as they should be.
         make_bundle(d, {{"zembu", "#!/bin/sh\necho new\n"}});
       },
       fill(texts::kNewProgramNotElf, {"zembu"})},
      {"no swap helper",
       [](const fs::path& d) {
         // The record is written again after the helper is gone, so it does not list the helper.
         // Record and tree then agree, and the missing helper is the one thing to refuse.
         make_bundle(d, kNewApp);
         fs::remove(d / kBundleSwapHelper);
         write_record(d);
       },
       fill(texts::kNewProgramMissing, {kBundleSwapHelper, os_error(ENOENT)})},
      {"a file its record does not list",
       [](const fs::path& d) {
         // The order matters: make_bundle writes the record last, so a file added after it is in
         // the tree but not in the list.
         make_bundle(d, kNewApp);
         write_file(d / "stray.txt", "x");
       },
       fill(texts::kUnlistedEntry, {"stray.txt"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // tar_package empties its source folder first, so no case inherits files from the one before,
    // although all share "pkg".
    Result<void> done = install(context_, tar_package(root_ / "pkg", "Zembu.app", c.fill));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, fill(texts::kNewBundleRefused, {c.reason}));
    expect_old_app_at(bundle_);
    expect_no_work_folders();
  }
}

// The disk fills while the package is extracted: the installation fails with the cause,
// the staging folder goes, the bundle is untouched.
TEST_F(InstallTest, AFullDiskFailsWithItsCauseAndLeavesTheBundle) {
  // The volume is mounted inside the test's own folder, so its mount point goes away with that
  // folder.
  const fs::path volume = root_ / "small";
  fs::create_directories(volume);
  // Room for two bundles (two programs each) and 2 MiB more.
  const std::string size = "size=" + std::to_string(4 * program().size() + (2 << 20));
  if (::mount("zembu-test", volume.c_str(), "tmpfs", 0, size.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << os_error(errno);
  }
  // Declared after the mount has succeeded, so a skipped test unmounts nothing. It runs when the
  // test body ends, also after a failed ASSERT, and so before TearDown deletes the tree.
  // MNT_DETACH lets the unmount succeed even while something still holds the volume open.
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{volume};
  const fs::path bundle = volume / "zembu";
  make_bundle(bundle, kOldApp, "0.1.4");
  // The fixture's bundle stays in place but is not the one installed over here. The small volume
  // then has to hold both the old bundle and the staged new one.
  context_.bundle = bundle;
  context_.tmp_dir = root_ / "tmp";  // elsewhere: the work folders go beside the bundle
  // 3 MiB of data that does not compress away, in a package much smaller than that.
  std::string noise(3 << 20, '\0');
  // A fixed seed gives the same bytes in each run. The unsigned state wraps at 32 bits, and the
  // shift skips its low bits, which repeat quickly in such a generator. The first state is
  // 3554416254, which gives the byte 0xDC.
  unsigned state = 12345;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
  const Bytes package = tar_package(root_ / "pkg", "Zembu.app", [&](const fs::path& d) {
    // Written before make_bundle so that the record lists it. The package would then be a whole
    // bundle, and space is the only thing it lacks: with the old bundle in place there is room for
    // two programs and 2 MiB, and this needs two programs and 3 MiB.
    write_file(d / "data/big.bin", noise);
    make_bundle(d, kNewApp);
  });
  Result<void> done = install(context_, package);
  ASSERT_FALSE(done);
  // The message is the plain system error, without the kNewBundleRefused wrapping, because the
  // failure comes before the bundle's contents are judged.
  EXPECT_EQ(done.error().message, os_error(ENOSPC));
  EXPECT_NE(done.error().message.find("No space left on device"), std::string::npos);
  expect_old_app_at(bundle);
  // expect_no_work_folders looks in the fixture's own folders, not on this volume, so the volume
  // is listed directly.
  EXPECT_TRUE(work_folders_in(volume).empty());
  // And the space is back: a package that fits installs.
  Result<void> again = install(context_, new_package());
  // This can succeed only if the failed attempt gave its space back, since a leftover of 2 MiB or
  // more would use up the spare room.
  EXPECT_TRUE(again) << again.error().message;
  expect_new_app_at(bundle);
}

TEST_F(InstallTest, UnsafeEntriesAreRefusedBeforeAnythingIsReplaced) {
  // Neither of these makes a whole bundle: there is no record, and "new" is no ELF program. The
  // messages expected below name the entry instead, which shows that entries are judged during
  // extraction, before the bundle check.
  const RawEntry top = node_entry("Zembu.app", AE_IFDIR);
  const RawEntry app = file_entry("Zembu.app/zembu", "new", 0755);
  struct Case {
    const char* name;
    // The order is part of the case, as raw_package writes the entries as listed. The link cases
    // depend on which link is met first.
    std::vector<RawEntry> entries;
    std::string message;
  };
  // A symlink's target is read from the folder that holds the link: "../../outside" in
  // Zembu.app/lib leads to "outside", next to Zembu.app. Reading the text alone is not enough.
  // "root/sub/../.." in lib looks like lib itself, but root leads to Zembu.app, so the path ends
  // above it. In the last case "../../x" is Zembu.app/x when read from a/b, but the same link
  // placed directly in Zembu.app points two folders higher, outside it.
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
    Result<void> done = install(context_, raw_package(c.entries));
    ASSERT_FALSE(done);
    // The whole message is compared, so a case refused for some other reason fails the test.
    EXPECT_EQ(done.error().message, c.message);
    expect_old_app_at(bundle_);
    expect_no_work_folders();
    // These are the folder above the bundle's folder and the bundle's own folder, where an entry
    // that climbed out of a staging folder beside the bundle would land.
    EXPECT_FALSE(fs::exists(root_ / "evil"));
    EXPECT_FALSE(fs::exists(root_ / "apps" / "evil"));
  }
}

TEST_F(InstallTest, AnUnreadablePackageFailsWithTheReadersText) {
  const Bytes garbage = {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'r'};
  Result<void> done = install(context_, garbage);
  ASSERT_FALSE(done);
  // The words come from the archive reader, so the test asks only that there are some.
  EXPECT_FALSE(done.error().message.empty());
  expect_old_app_at(bundle_);
  expect_no_work_folders();

  // Here the start of the package is genuine and the end is missing, so the failure may come after
  // extraction has begun. The checks for the old app and for leftovers are therefore repeated.
  Bytes truncated = new_package();
  truncated.resize(truncated.size() / 2);
  done = install(context_, truncated);
  ASSERT_FALSE(done);
  expect_old_app_at(bundle_);
  expect_no_work_folders();
}

// Set-uid, set-gid and sticky bits are dropped, and so is write permission for the group and
// others: nobody else may change the programs the user runs.
TEST_F(InstallTest, PermissionBitsAreKeptSpecialAndOthersWriteBitsDropped) {
  // The expected modes are the packed ones with the mask 0755 applied: 04755 becomes 0755, 02750
  // becomes 0750, 0666 becomes 0644 and 01777 becomes 0755, while 0600 and 0444 stay as they are.
  const Bytes package = tar_package(root_ / "pkg", "Zembu.app", [](const fs::path& dir) {
    write_file(dir / "zembu", program("app"), 04755);
    write_file(dir / "helper", "helper", 02750);
    write_file(dir / "private.txt", "p", 0600);
    write_file(dir / "readonly.txt", "r", 0444);
    write_file(dir / "everyones.txt", "e", 0666);
    write_file(dir / "group-tool", "g", 0775);
    fs::create_directories(dir / "shared");
    // An explicit chmod is needed because create_directories leaves the mode to the umask. A
    // failed ASSERT in here ends just this lambda, and the packing goes on.
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
    fs::create_directories(dir / "team");
    ASSERT_EQ(::chmod((dir / "team").c_str(), 02770), 0);
    fs::create_directories(dir / "locked/inner");
    write_file(dir / "locked/inner/f", "f", 0644);
    // Called once all files exist, so that the record lists them, and before the modes of "locked"
    // and the top folder are narrowed.
    complete_bundle(dir);
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0550), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  });
  Result<void> done = install(context_, package);
  ASSERT_TRUE(done) << done.error().message;
  // The top folder is the exception to the mask: it was packed as 0700 and still arrives as 0755.
  EXPECT_EQ(mode_of(bundle_), 0755);
  EXPECT_EQ(mode_of(bundle_ / "zembu"), 0755);
  EXPECT_EQ(mode_of(bundle_ / "helper"), 0750);
  EXPECT_EQ(mode_of(bundle_ / "private.txt"), 0600);
  EXPECT_EQ(mode_of(bundle_ / "readonly.txt"), 0444);
  EXPECT_EQ(mode_of(bundle_ / "everyones.txt"), 0644);
  EXPECT_EQ(mode_of(bundle_ / "group-tool"), 0755);
  EXPECT_EQ(mode_of(bundle_ / "shared"), 0755);
  EXPECT_EQ(mode_of(bundle_ / "team"), 0750);
  // A user other than root cannot create anything in a folder of mode 0550, so for such a user its
  // contents must be in place before this mode is set. The next check reads a file from inside it.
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
    // The target is text read from bin, so "../lib" is Zembu.app/lib. It contains ".." and still
    // stays inside the bundle, so it must be accepted.
    fs::create_directory_symlink("../lib", dir / "bin/lib");
    fs::create_directory_symlink(".", dir / "self");
    // tar stores the second of the two names it meets as a link to the first, with no data of its
    // own.
    fs::create_hard_link(dir / "lib/libzembu.so.1.2", dir / "bin/copy.so");
    complete_bundle(dir);
  });
  Result<void> done = install(context_, package);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(fs::read_symlink(bundle_ / "lib/libzembu.so.1"), "libzembu.so.1.2");
  EXPECT_EQ(read_file(bundle_ / "lib/libzembu.so.1"), "library");
  EXPECT_EQ(read_file(bundle_ / "bin/lib/libzembu.so.1.2"), "library");
  EXPECT_EQ(fs::read_symlink(bundle_ / "self"), ".");
  // Equal content would not be enough, as a copy has that too. Both names must be the same file,
  // and a count of 2 also shows that no further name for it was left elsewhere.
  EXPECT_TRUE(fs::equivalent(bundle_ / "bin/copy.so", bundle_ / "lib/libzembu.so.1.2"));
  EXPECT_EQ(fs::hard_link_count(bundle_ / "bin/copy.so"), 2u);
}

TEST_F(InstallTest, LargeAndSparseFilesArriveWhole) {
  // The size is 3158073 bytes, an odd number, so the last block is a partial one.
  std::string big(3 * (1 << 20) + 12345, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  const Bytes package = tar_package(root_ / "pkg", "Zembu.app", [&](const fs::path& dir) {
    write_file(dir / "big.bin", big);
    // truncate makes a file of 5 MiB without writing data, and printf then appends four bytes
    // after the hole. The tail shows whether the hole kept its length.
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
  // 5242880 bytes of hole and the 4 of "tail" make 5242884.
  EXPECT_EQ(sparse.size(), 5u * (1 << 20) + 4);
  EXPECT_EQ(sparse.substr(sparse.size() - 4), "tail");
}

}  // namespace
}  // namespace zembu::update

// This test stands outside the namespaces closed above, hence the full name in the call.
TEST(MissingLibrary, NamesWhatTheLoaderCouldNotFind) {
  struct Case {
    const char* loader_output;
    std::optional<std::string> missing;
  };
  // Three shapes of output name something missing: the loader's own error, where the name stands
  // before the next colon; a list line ending in "=> not found", where it stands before the arrow;
  // and a missing symbol version, where library and version are joined and the quotes dropped.
  // Output that reports nothing missing, or no output, gives nullopt.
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
